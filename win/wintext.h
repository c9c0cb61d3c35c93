#pragma once

// Wide strings at the Win32 boundary only: the core speaks UTF-8.

#include <windows.h>

#include <string>
#include <string_view>

namespace botsift::win {

inline std::wstring Wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
    return wide;
}

inline std::string Utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string utf8(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), n, nullptr,
                        nullptr);
    return utf8;
}

// UTF-16 units of valid UTF-8 text, written to `out` when it is not null. A plain loop with an
// ASCII fast path: the system's converter is slow on some systems for hundreds of megabytes.
inline std::size_t Utf8ToUtf16(std::string_view utf8, wchar_t* out) {
    std::size_t units = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* const end = p + utf8.size();
    while (p != end) {
        char32_t cp = *p;
        if (cp < 0x80) {
            ++p;
        } else if (cp < 0xE0 && end - p >= 2) {
            cp = char32_t(((cp & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else if (cp < 0xF0 && end - p >= 3) {
            cp = char32_t(((cp & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
        } else if (end - p >= 4) {
            cp = char32_t(((cp & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) |
                          (p[3] & 0x3F));
            p += 4;
        } else {
            cp = 0xFFFD;
            p = end;
        }
        if (cp >= 0x10000) {
            if (out != nullptr) {
                out[units] = wchar_t(0xD800 + ((cp - 0x10000) >> 10));
                out[units + 1] = wchar_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
            }
            units += 2;
        } else {
            if (out != nullptr) out[units] = wchar_t(cp);
            ++units;
        }
    }
    return units;
}

// A window's text.
inline std::wstring WindowText(HWND window) {
    std::wstring text(std::size_t(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(std::size_t(GetWindowTextW(window, text.data(), int(text.size()))));
    return text;
}

}  // namespace botsift::win
