// Paths of the generated test media and small helpers shared by the tests.
#pragma once
#include <string>
#include <vector>

// Full path of a generated fixture; fails the test when the file is missing.
std::string fixture(const std::string &name);
// Runs a shell command and returns what it printed on stdout; exit status through status.
std::string run_capture(const std::string &cmd, int *status = nullptr);
// Path of the tavo command-line program.
std::string tavo_cli();
// A fresh scratch directory for the calling test.
std::string scratch_dir();
// The whole content of a file; empty when it cannot be read.
std::string slurp_file(const std::string &path);
