#pragma once
// The values shared with the maker's device-identification library: the AES-128 key and
// initialisation vector it enciphers its 512-byte answer with, and the check value it writes
// into the answer. The AES wrapper's stored key material is the same pair.
#include <cstdint>

inline constexpr unsigned char DeviceIdentificationKey[16] = {0x5A, 0x1F, 0xC3, 0x7E, 0x22, 0x90, 0x4B, 0xD8,
                                                              0x0E, 0x66, 0xA1, 0x3C, 0xF4, 0x17, 0x8D, 0xB5};
inline constexpr unsigned char DeviceIdentificationIV[16] = {0x93, 0x04, 0x6E, 0xD1, 0x58, 0xAF, 0x27, 0x7C,
                                                             0xE0, 0x3B, 0x95, 0x12, 0x6A, 0xCF, 0x41, 0x08};
inline constexpr std::uint32_t DeviceIdentificationCheckValue = 0x4D4F5849; // "IXOM" in memory

// The answer: 512 bytes, little-endian integers at these byte positions.
inline constexpr int DeviceIdentificationAnswerLength = 512;
inline constexpr int DeviceIdentificationCodeOffset = 85;
inline constexpr int DeviceIdentificationFlagOffset = 98;
inline constexpr int DeviceIdentificationClassOffset = 109;
inline constexpr int DeviceIdentificationCheckOffset = 121;
