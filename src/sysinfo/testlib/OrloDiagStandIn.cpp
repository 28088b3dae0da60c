// A hardware-diagnostics library for the tests: each export answers a value that shows it was
// called with the arguments given. The partial build leaves out all but two exports.
extern "C"
{
    __attribute__((visibility("default"))) int GetPS2PortStatus()
    {
        return 4;
    }
    __attribute__((visibility("default"))) int GetTemperature(int a, int b)
    {
        return a * 100 + b;
    }
#ifndef ORLO_PARTIAL
    __attribute__((visibility("default"))) int BoardReset()
    {
        return 7;
    }
    __attribute__((visibility("default"))) int GetLEDKeyState(int a)
    {
        return a + 1;
    }
    __attribute__((visibility("default"))) int UpdateUSB_PS2(int a, int b)
    {
        return a - b;
    }
    __attribute__((visibility("default"))) int GetBootOrder()
    {
        return 3;
    }
    __attribute__((visibility("default"))) int SetBootOrder(int a)
    {
        return a * 2;
    }
#endif
}
