# Test sources for this folder; ${exe} is the group executable.
target_sources(${exe} PRIVATE
    SfzBankTests.cpp
)
