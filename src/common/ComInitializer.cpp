/*
 * Ignores both flags and records success; nothing else starts.
 */
#include "common/ComInitializer.h"

CComInitializer::CComInitializer(bool /*multithreaded*/, bool /*initializeSecurity*/) : m_initialized(true) {}
