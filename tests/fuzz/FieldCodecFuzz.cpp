// libFuzzer target for the field set iterator and the field codec over
// arbitrary bytes: the input is walked as a field set, and every field is
// decoded with descriptors of the catalogue (each descriptor on the fields
// of its own identifier, and on every field one descriptor drawn from the
// input whatever its identifier). Each decode is compared with a member by
// member reference decode, and the bytes behind the structure must stay
// untouched. The first byte chooses the codec path.

#include "datastruct/CFieldDescribe.h"
#include "datastruct/CFieldSetIterator.h"
#include "fieldcatalogue/FieldDescribes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
const size_t kGuard = 32;
const char kFill = static_cast<char>(0xA5);

// Members received whole are copied (numbers turned to native order); the
// first one missing or cut and every byte from its place on become zero.
void ReferenceDecode(const CFieldDescribe* d, char* out, const char* wire, int length)
{
    for (int i = 0; i < d->GetMemberCount(); i++) {
        const TMemberDescribe* m = d->GetMemberDesc(i);
        if (m->nStreamOffset + m->nSize > length) {
            if (m->nStructOffset >= 0 && m->nStructOffset < d->GetStructSize())
                memset(out + m->nStructOffset, 0, static_cast<size_t>(d->GetStructSize() - m->nStructOffset));
            return;
        }
        const char* from = wire + m->nStreamOffset;
        char* to = out + m->nStructOffset;
        if (m->nType == FT_CHAR) {
            memcpy(to, from, static_cast<size_t>(m->nSize));
        } else {
            for (int b = 0; b < m->nSize; b++)
                to[b] = from[m->nSize - 1 - b];
        }
    }
}

void Check(const CFieldDescribe* d, CFieldSetIterator* it, bool filtered)
{
    const size_t size = static_cast<size_t>(d->GetStructSize());
    std::vector<char> got(size + kGuard, kFill);
    std::vector<char> want(size + kGuard, kFill);
    int result = filtered ? it->Retrieve(got.data()) : it->RetrieveAs(d, got.data());
    if (result != d->GetStreamSize())
        abort();
    ReferenceDecode(d, want.data(), it->m_pCurrData, it->m_nCurrentLength);
    if (memcmp(got.data(), want.data(), got.size()) != 0) {
        fprintf(stderr, "%s: decode of %d bytes differs from the reference\n", d->GetFieldName(), it->m_nCurrentLength);
        abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 65536)
        return 0;
    // Tables, the widest form, the 16-byte shuffles (straight-line code),
    // the 32-byte shuffles or the 16-byte shuffles as a loop over the chunk
    // table (where the processor lacks the form, the widest form again).
    const CFieldDescribe::TCodecPath paths[] = {CFieldDescribe::CODEC_TABLES, CFieldDescribe::CODEC_AUTO,
                                                CFieldDescribe::CODEC_SHUFFLE, CFieldDescribe::CODEC_WIDE_SHUFFLE,
                                                CFieldDescribe::CODEC_SHUFFLE_LOOP};
    if (!CFieldDescribe::SetCodecPath(paths[data[0] % 5]))
        CFieldDescribe::SetCodecPath(CFieldDescribe::CODEC_AUTO);
    const int drawn = data[1];
    // An exactly sized copy, so that a read past the end is caught.
    std::vector<char> bytes(data + 2, data + size);
    const char* begin = bytes.data();
    const char* end = begin + bytes.size();

    CFieldSetIterator it;
    int k = 0;
    for (it.Init(begin, end); it.HasCurrent(); it.Next(), k++)
        Check(g_FieldDescribes[(drawn + k * 7) % kFieldDescribeCount], &it, false);
    for (int i = 0; i < kFieldDescribeCount; i++) {
        const CFieldDescribe* d = g_FieldDescribes[i];
        for (it.InitFiltered(begin, end, d); it.HasCurrent(); it.Next()) {
            if (it.m_nCurrentFID != d->GetFieldID())
                abort();
            Check(d, &it, true);
        }
    }
    return 0;
}
