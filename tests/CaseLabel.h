#pragma once

// Names of parameterised test cases.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace tonvexa::test
{
// gtest's name for a case: its `label` with every character other than a letter or a digit
// made '_'. Use as the name generator of INSTANTIATE_TEST_SUITE_P.
struct CaseLabel
{
    template <typename Case>
    std::string operator() (const ::testing::TestParamInfo<Case>& info) const
    {
        std::string label (info.param.label);
        for (auto& c : label)
            if (! std::isalnum ((unsigned char) c))
                c = '_';
        return label;
    }
};
} // namespace tonvexa::test
