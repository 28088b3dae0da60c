// Scope object for the start and end of COM in a thread. Nothing on Linux needs starting, so it
// keeps only the interface and the result the callers test: initialisation always succeeds.
#pragma once

class CComInitializer
{
public:
    CComInitializer(bool multithreaded, bool initializeSecurity);
    ~CComInitializer() = default;
    CComInitializer(const CComInitializer&) = delete;
    CComInitializer& operator=(const CComInitializer&) = delete;

    bool IsInitialized() const { return m_initialized; }

private:
    bool m_initialized;
};
