// A 6502 of the tests' own, for running the .prg viewer as a C64 would:
// every documented opcode with its flags, over a flat 64 KiB of memory. The
// KERNAL is not there: a JSR or JMP into $E000-$FFFF calls the test's own
// stand-in for the routine instead. No decimal arithmetic, no interrupts,
// no cycle timing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace blockfit::testing {

inline constexpr uint8_t kFlagC = 0x01;
inline constexpr uint8_t kFlagZ = 0x02;
inline constexpr uint8_t kFlagI = 0x04;
inline constexpr uint8_t kFlagD = 0x08;
inline constexpr uint8_t kFlagB = 0x10; // only in the byte BRK and PHP push
inline constexpr uint8_t kFlagU = 0x20; // always set
inline constexpr uint8_t kFlagV = 0x40;
inline constexpr uint8_t kFlagN = 0x80;

struct Cpu6502 {
    std::array<uint8_t, 0x10000> memory{};
    uint16_t pc = 0;
    uint8_t a = 0, x = 0, y = 0;
    uint8_t s = 0xFF;
    uint8_t p = kFlagU | kFlagI;
    // Stands in for the ROM routine at address, reached by a JSR or JMP into
    // $E000-$FFFF: it does to registers and memory what the routine would.
    // The CPU then goes on as if the routine had returned with RTS. Returning
    // false ends the run there (Stop::Kernal), as when the test wants to look
    // at the machine while the program waits.
    std::function<bool(Cpu6502& cpu, uint16_t address)> kernal;
};

enum class Stop {
    Reached,       // pc came to the address asked for
    Kernal,        // the KERNAL stand-in asked to stop
    NoKernal,      // a call into the ROM with no stand-in set
    StepLimit,     // maxSteps instructions ran
    Break,         // BRK: tests end their little programs with it
    IllegalOpcode, // an undocumented opcode
    Decimal,       // ADC or SBC with the decimal flag set
};

struct RunResult {
    Stop stop = Stop::StepLimit;
    uint64_t steps = 0;
};

// Runs from cpu.pc until it reaches stopAt or one of the other stops; on
// BRK, an illegal opcode, decimal arithmetic or a missing stand-in, pc is
// left at the instruction that stopped it.
RunResult run(Cpu6502& cpu, uint16_t stopAt, uint64_t maxSteps);

// Pushes a return address as JSR does, so that an RTS comes back to
// returnTo.
void pushReturnAddress(Cpu6502& cpu, uint16_t returnTo);

// Copies bytes into memory from address on, wrapping at $FFFF.
void poke(Cpu6502& cpu, uint16_t address, const uint8_t* bytes, size_t count);

} // namespace blockfit::testing
