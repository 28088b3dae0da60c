// Holds the tests' precompiled header (tests/TestPrecompiled.h), which CMake builds with this
// executable's flags and the test executables reuse.
int main()
{
    return 0;
}
