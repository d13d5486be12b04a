#pragma once

#include <string>

// One figure per line on standard output, "NAME VALUE UNIT", for the compare script to
// read; a figure that could not be measured is "NAME FAIL UNIT reason".
void PrintFigure(const std::string& name, double value, const std::string& unit, int decimals);
void PrintFailure(const std::string& name, const std::string& unit, const std::string& reason);

// Information for the reader, "# text", ignored by the script.
void PrintNote(const std::string& text);
