// The white-space rules shared by the readers and the checks of typed text, so a reads
// file, a FASTQ block and a hint about a stray blank all mean the same characters.
#pragma once

namespace text {

// Space between the words of a reads file (and around a FASTQ block's reads): the six
// white-space characters of the C locale, whatever the locale.
constexpr bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// What may trail a typed answer or name unseen: a blank, or the '\r' of a Windows line end.
constexpr bool isTrailingBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace text
