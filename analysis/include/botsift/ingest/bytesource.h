#pragma once

// Where a log's bytes come from: a file, or an archive's expanded stream.

#include <cstddef>
#include <cstdint>

namespace botsift {

// A log's bytes, read in order, from a file or out of an archive.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `capacity` bytes; 0 once the bytes end. Damage is thrown (AnalysisError) when
    // every byte before it has been given.
    virtual std::size_t Read(char* buffer, std::size_t capacity) = 0;
    // Bytes of the file itself read so far, the measure of a run's progress.
    virtual std::uint64_t FileBytesRead() const = 0;
};

}  // namespace botsift
