#pragma once

#include <vector>

// The value at fraction p (0..1) of the sorted samples, nearest rank; 0 when empty.
double Percentile(std::vector<double> samples, double p);
