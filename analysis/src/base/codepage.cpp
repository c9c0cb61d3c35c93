// The part of 8-bit decoding that is the same on every system: single-byte pages through the
// table the platform's constructor built.

#include <cstring>

#include "botsift/base/platform.h"
#include "botsift/base/text.h"

namespace botsift::platform {

void CodePageDecoder::Append(std::string_view bytes, bool last, Text& out) {
    if (m_converter != nullptr) {
        AppendDoubleByte(bytes, last, out);
        return;
    }
    char* const start = out.Reserve(bytes.size() * 3);
    char* p = start;
    for (const char ch : bytes) {
        const unsigned char b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            *p++ = ch;
            continue;
        }
        std::memcpy(p, m_high[b - 0x80], 3);  // room for three was reserved
        p += m_highLength[b - 0x80];
    }
    out.Commit(std::size_t(p - start));
}

}  // namespace botsift::platform
