// A raw file read by pieces that any thread reads (plain files) or inflates (BGZF, runs of
// members) on its own, cut in file order into blocks of whole records (see PieceCuts).
// The search's reader places the pieces, workers fill them and hand them in, in any order,
// and once all are taken the reader goes on in order from where the pieces stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io/Bgzf.h"
#include "reads/PieceCuts.h"
#include "reads/RawFileType.h"
#include "reads/RecordBlocks.h"
#include "search/Block.h"

class PieceReader {
  public:
    PieceReader(const std::string& path, RawFileType fileType, size_t pieceBytes);
    ~PieceReader();
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;

    // The reader's calls, before rest.
    // Opens the file for its pieces: runs of BGZF members when bgzf, else plain bytes.
    void open(bool bgzf);
    // The next piece's place into b (at, want, and its members for BGZF); false at the end.
    bool place(Block& b);
    // How far the pieces placed reach in the file.
    uint64_t offset() const { return offset_; }

    // Any thread, on a placed piece: its content into b (filled: whether whole).
    void fill(Block& b, std::unique_ptr<bgzf::Inflater>& inflater) const;

    // Under the file's lock.
    // A piece not filled whole, or too long a line: no more pieces are taken.
    bool stopped() const { return stopped_; }
    // Numbers a placed piece, to be handed in.
    uint64_t send() { return sent_++; }
    bool allTaken() const { return next_ == sent_; }
    // Hands in filled piece number seq. The pieces next in turn each cut the pending block
    // off at their first possible start: ended blocks go to ended, in file order, blocks
    // no longer needed to spare.
    void take(uint64_t seq, Block* piece, std::vector<Block*>& ended, std::vector<Block*>& spare);
    // Once all are taken: the reader in order that goes on from there (none after too
    // long a line, error then says so, nor when stopped), base: where it starts in the
    // file. spare: the block pending, if any, no longer needed.
    std::unique_ptr<RecordBlocks> rest(bool stopped, uint64_t& base, std::string& error,
                                       Block*& spare);

  private:
    void endPending(std::vector<Block*>& ended, std::vector<Block*>& spare);

    const std::string& path_;
    const RawFileType type_;
    const size_t pieceBytes_;
    bool bgzf_ = false;
    // The reader's: the file, its size and how far the pieces reach.
    int fd_ = -1;
    std::unique_ptr<bgzf::Members> members_;
    uint64_t size_ = 0;
    uint64_t offset_ = 0;
    // Under the file's lock: filled pieces wait for their turn; in turn, each one's head
    // ends the block being put together (pending), which its tail then starts.
    PieceCuts cuts_;
    std::map<uint64_t, Block*> filled_;
    uint64_t sent_ = 0;  // by the reader
    uint64_t next_ = 0;  // the next to take in turn
    Block* pending_ = nullptr;
    uint64_t pendingStart_ = 0;  // file offset of the content pending starts with
    bool stopped_ = false;
    bool tooLong_ = false;
    uint64_t resumeAt_ = 0;  // where the reader goes on in order after a stop
};
