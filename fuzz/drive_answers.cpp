// Drive's success answers as they arrive: a File record (files.create, an upload's answer, a
// status query) and a files.list page. What the readers make of any body is a record the upload
// pipeline can act on: no negative size, MD5 in lower case, no empty next-page token (a listing
// would ask for the first page again), and the readers of one body agree with each other.
#include "FuzzSupport.h"

#include "drive/DriveAnswers.h"

using namespace quedra;

namespace {

void requireUsable(const StoredFile &file)
{
    if (file.size)
        FUZZ_REQUIRE(*file.size >= 0);
    if (file.md5Checksum)
        FUZZ_REQUIRE(*file.md5Checksum == file.md5Checksum->toLower());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = fuzzBytes(data, size);

    const StoredFile file = StoredFile::fromJson(body);
    requireUsable(file);
    FUZZ_REQUIRE(createdFileID(body) == file.id);

    const Result<FileListPage> page = FileListPage::fromJson(body);
    if (page) {
        for (const StoredFile &listed : page->files)
            requireUsable(listed);
        if (page->nextPageToken)
            FUZZ_REQUIRE(!page->nextPageToken->isEmpty());
    } else {
        FUZZ_REQUIRE(page.failure().decodingError());
    }

    const Result<std::optional<QString>> first = firstListedID(body);
    if (first) {
        // Every entry had an id, so the page read the same list.
        FUZZ_REQUIRE(page);
        FUZZ_REQUIRE(first->has_value() == !page->files.isEmpty());
        if (first->has_value())
            FUZZ_REQUIRE(page->files.first().id == **first);
    } else {
        FUZZ_REQUIRE(first.failure().decodingError());
    }
    return 0;
}
