#pragma once

#include "engine_options.h"

#include <cstdint>
#include <string>
#include <vector>

// The engine's command line: the options named in protocol/engine_protocol.h, read into
// EngineOptions together with the ingest input file they may name.

// Value of one option, either "--name=value" or "--name" "value"; empty when absent.
// The first occurrence wins; a lone "--name" standing last is passed over.
std::string option_value(int argc, const char *const *argv, const std::string &name);

// Every value of the repeatable option `name`, in the order given (the forms as for
// option_value).
std::vector<std::string> option_values(int argc, const char *const *argv, const std::string &name);

// Whether the flag `name` (an option without a value) is given: an argument that is
// exactly "--name" and is not the value of the option before it ("--line --name" gives
// --line the value "--name", as option_value reads it).
bool option_flag(int argc, const char *const *argv, const std::string &name);

// Checks one integer option value: empty gives 0; otherwise the whole text must be a
// base-10 number that fits 32 bits and is at least minimum. On false, error is
// "<name> has an invalid value".
bool parse_int_option(const std::string &value, int32_t minimum, const std::string &name, int32_t &out,
                      std::string &error);

// Fills and validates options from the command line, reading (and deleting) the ingest
// input file when --input-file is given. On false, error holds one message.
bool parse_arguments(int argc, const char *const *argv, EngineOptions &options, std::string &error);
