/*
 * Decodes UTF-8 into a scratch buffer, then feeds it through the bounded Append.
 */
#include "platform/TextSink.h"

#include "platform/Charset.h"

void TextSink::AppendUtf8(const char* bytes, std::size_t size) {
    if (m_over) return;
    m_scratch.clear();
    AppendDecoded(kUtf8, reinterpret_cast<const unsigned char*>(bytes), size, m_scratch);
    Append(m_scratch);
}
