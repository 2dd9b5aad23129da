#pragma once
// Text and file output for code that runs inside a fatal-signal handler: fixed buffers on the
// stack, our own number formatting and raw system calls only. Nothing here allocates, locks or
// goes through the C library's stdio, so it stays usable after the heap is corrupted or while
// the crashing thread holds a library lock.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qrtn::platform {

// A line of at most Capacity - 1 bytes; what does not fit is cut.
template <size_t Capacity>
class SafeText {
public:
    SafeText() { text_[0] = '\0'; }

    SafeText& Append(std::string_view s) {
        for (char c : s) Put(c);
        return *this;
    }
    SafeText& Put(char c) {
        if (size_ + 1 < Capacity) {
            text_[size_++] = c;
            text_[size_] = '\0';
        }
        return *this;
    }
    // Hexadecimal digits, at least minDigits of them (leading zeros).
    SafeText& Hex(uint64_t value, int minDigits = 1, bool upper = true) {
        const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        char tmp[16];
        int n = 0;
        do {
            tmp[n++] = digits[value & 0xF];
            value >>= 4;
        } while (value != 0);
        while (n < minDigits && n < 16) tmp[n++] = '0';
        while (n > 0) Put(tmp[--n]);
        return *this;
    }
    // Decimal, right-aligned with blanks (or zeros) to at least width characters.
    SafeText& Dec(int64_t value, int width = 0, char pad = ' ') {
        char tmp[24];
        int n = 0;
        const bool negative = value < 0;
        uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do {
            tmp[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (negative) tmp[n++] = '-';
        for (int i = n; i < width; ++i) Put(pad);
        while (n > 0) Put(tmp[--n]);
        return *this;
    }

    const char* c_str() const { return text_; }
    size_t size() const { return size_; }
    std::string_view view() const { return {text_, size_}; }
    void Clear() {
        size_ = 0;
        text_[0] = '\0';
    }

private:
    char text_[Capacity];
    size_t size_ = 0;
};

// write(2) through the raw system call, every byte, retrying after interruptions. Memory that
// is not mapped makes it return false instead of faulting.
bool RawWriteAll(int fd, const void* data, size_t size);

// Opens a file for appending (created with 0644 when missing); -1 on failure.
int RawOpenAppend(const char* path);

// Appends the text and CR LF to the file at path; a file that cannot be opened is skipped.
void RawAppendLine(const char* path, std::string_view text);

}  // namespace qrtn::platform
