#include "framework/Processor2.h"

#include <cstdio>

void Processor2::GetProgramNames (std::vector<std::string>& names)
{
    const int count = GetNumPrograms();
    for (int i = 0; i < count; ++i)
        names.push_back (GetProgramName (i));
}

void Processor2::GetParameterLayout (int columns, std::vector<int>& layout)
{
    const int n = GetNumParameters();
    if (columns < 1)
        columns = 1;
    const int groupSize = n / columns + (n % columns != 0 ? 1 : 0);

    for (int i = 0; i < n; ++i)
    {
        if (i != 0)
            layout.push_back (i % groupSize != 0 ? -1 : -2);
        layout.push_back (i);
    }
    for (int i = n; i < columns; ++i)
        layout.push_back (-1);
}

void Processor2::GetParameterNames (std::vector<std::string>& names)
{
    const int count = GetNumParameters();
    for (int i = 0; i < count; ++i)
    {
        auto name = GetParameterName (i);
        names.push_back (name.empty() ? std::string ("Unnamed") : name);
    }
}

double Processor2::GetParameterSum()
{
    double sum = 1.0;
    const int count = GetNumParameters();
    for (int i = 0; i < count; ++i)
        sum += GetParameterValue (i);
    return sum;
}

void Processor2::GetParameterRange (int, double& minimum, double& maximum, double& step, bool& flag)
{
    minimum = 0.0;
    maximum = 1.0;
    step = 0.01;
    flag = false;
}

std::string Processor2::GetParameterText (int index)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%f", GetParameterValue (index));
    return text;
}
