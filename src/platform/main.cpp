// Placeholder until the platform layer arrives.
int main() { return 1; }
