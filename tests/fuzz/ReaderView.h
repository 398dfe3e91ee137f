// What the readers (InputFile) make of a file's bytes, for the targets' models: a file
// whose first two bytes are the gzip magic is inflated, whatever its name (a lone 0x1f
// is plain text); anything else is taken as it is.
#pragma once

#include <string>

#include "hits/Inflated.h"

using testutil::gunzipped;
using testutil::startsWithGzipMagic;

// Sets seen to the text the reader gives for bytes; false when that is gzip input that
// does not inflate cleanly (then the reader may fail anywhere, with an error).
inline bool readerView(const std::string& bytes, std::string& seen) {
    if (!startsWithGzipMagic(bytes)) {
        seen = bytes;
        return true;
    }
    return gunzipped(bytes, seen);
}
