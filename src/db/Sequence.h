// A named nucleotide string in a fixed buffer of 50,000 characters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class Sequence {
  public:
    static constexpr int32_t kBufferSize = 50000;
    // At most this many letters: a zero character always follows the last one.
    static constexpr int32_t kCapacity = kBufferSize - 1;

    Sequence();
    explicit Sequence(const char* letters);

    void init();
    void setName(const char* name);
    // Appends letters; those beyond the capacity are cut off.
    void addNucleotides(const char* letters);
    void print() const;
    int32_t length() const { return nucleotideCount; }
    // The record's own buffer, valid while the record lives.
    char* getData() { return data.get(); }
    const char* getData() const { return data.get(); }
    std::string getName() const { return name; }

  private:
    std::string name;
    int32_t nucleotideCount = 0;
    std::unique_ptr<char[]> data;
};
