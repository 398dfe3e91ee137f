/*
 * Checks a sequence record with a fixed buffer: letters are set or appended, the name is kept
 * apart from them, and whatever exceeds the capacity is dropped without an error.
 */
#include "db/Sequence.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(SequenceRecord, LettersNameAndAppend) {
    Sequence s("ACGT");
    EXPECT_EQ(s.length(), 4);
    EXPECT_EQ(s.getName(), "");
    testing::internal::CaptureStdout();
    s.print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ACGT\n");
    s.addNucleotides("GG");
    EXPECT_EQ(s.length(), 6);
    EXPECT_STREQ(s.getData(), "ACGTGG");
    s.setName("g1");
    EXPECT_EQ(s.getName(), "g1");
    EXPECT_STREQ(s.getData(), "ACGTGG");
}

TEST(SequenceRecord, EmptyRecordPrintsEmptyLine) {
    Sequence s;
    EXPECT_EQ(s.length(), 0);
    testing::internal::CaptureStdout();
    s.print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
}

TEST(SequenceRecord, LettersBeyondCapacityAreCutOff) {
    // More than the whole buffer, so an unchecked copy would write past its end.
    const std::string many(Sequence::kBufferSize + 100, 'A');
    Sequence s(many.c_str());
    EXPECT_EQ(s.length(), Sequence::kCapacity);
    EXPECT_EQ(std::strlen(s.getData()), static_cast<size_t>(Sequence::kCapacity));
    s.addNucleotides("CC");
    EXPECT_EQ(s.length(), Sequence::kCapacity);
    // The end mark sits at index kCapacity, so the buffer needs at least one byte more than the
    // capacity.
    EXPECT_EQ(s.getData()[Sequence::kCapacity], '\0');
}
