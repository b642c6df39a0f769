#pragma once

#include <cctype>
#include <cstdlib>
#include <string>

// The row a settings key names by its trailing number ("cc3" row 2, "strike10" row 9): -1
// without a number of one or two digits in 1..rowCount after a name.
inline int RowFromKey (const std::string& key, int rowCount)
{
    size_t digits = key.size();
    while (digits > 0 && std::isdigit ((unsigned char) key[digits - 1]))
        --digits;
    const auto number = key.substr (digits);
    if (number.empty() || number.size() > 2 || digits == 0)
        return -1;
    const int n = std::atoi (number.c_str());
    return n >= 1 && n <= rowCount ? n - 1 : -1;
}
