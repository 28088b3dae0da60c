#pragma once
// The headers nearly every test includes, precompiled once for all the test executables of a
// tree: GoogleTest and the standard library. Only headers of the system go here, none of ours, so
// that a change to the code does not compile this anew; no header that defines macros a test could
// trip over (X11's None, Bool, Status) either.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
