// Basic types of the utility library.
#ifndef ORVIK_UTILITY_TYPES_H
#define ORVIK_UTILITY_TYPES_H

#include <cstdint>
#include <string>
#include <vector>

typedef std::string tstring;            // byte string (ASCII or GB2312)
typedef std::vector<tstring> tstrings;  // list of texts
typedef std::uint32_t tuint;            // unsigned 32-bit integer

#endif  // ORVIK_UTILITY_TYPES_H
