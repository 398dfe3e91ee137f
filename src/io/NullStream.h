// An output stream that keeps nothing: what --quiet sends standard output to.
#pragma once

#include <ostream>
#include <streambuf>

class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};
