// The POSIX host's file service: the handle table and the operations of FileService.
// Internal to the POSIX host; the operations live in posix_file_service.cc, the safe
// replacement in posix_replacement.cc.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/unique_fd.h"
#include "platform/files/posix_data_sync.h"
#include "platform/files/file_service.h"

namespace platform {

class PosixFiles final : public FileService {
 public:
  HostCode open_file(const char* path, const OpenMode& mode, FileHandle* handle) override;
  HostCode read_file(FileHandle handle, void* buffer, std::uint32_t count,
                     std::uint32_t* got) override;
  HostCode write_file(FileHandle handle, const void* buffer, std::uint32_t count,
                      std::uint32_t* written) override;
  HostCode seek_file(FileHandle handle, std::int64_t offset, SeekFrom from,
                     std::uint64_t* new_position) override;
  HostCode set_file_size(FileHandle handle, std::uint64_t size) override;
  HostCode close_file(FileHandle handle) override;
  HostCode delete_file(const char* path) override;
  HostCode query_file_info(FileHandle handle, FileInfo* info) override;
  HostCode query_all_extended_attributes(FileHandle handle, std::uint8_t* buffer,
                                         std::uint32_t size) override;
  HostCode set_file_dates(FileHandle handle, std::uint16_t write_date,
                          std::uint16_t write_time) override;
  HostCode query_path_attributes(const char* path, std::uint16_t* attributes) override;
  HostCode set_path_attributes(const char* path, std::uint16_t attributes) override;
  HostCode query_full_path(const char* path, char* out, std::size_t out_size) override;
  HostCode find_first(const char* pattern, std::uint16_t attribute_filter, SearchHandle* search,
                      FindData* match) override;
  HostCode find_next(SearchHandle search, FindData* match) override;
  HostCode find_close(SearchHandle search) override;
  HostCode query_current_drive(std::uint16_t* drive, std::uint32_t* drive_map) override;
  HostCode query_current_directory(std::uint16_t drive, char* buffer, std::size_t size) override;
  HostCode create_replacement(const char* path, char* temp_path, std::size_t size,
                              FileHandle* handle) override;
  HostCode commit_replacement(FileHandle handle, const char* temp_path, const char* path,
                              CommitKind kind) override;

 private:
  struct OpenFile {
    UniqueFd fd;
    Access access = Access::read;
    std::string host_path;
    // A replacement is made durable at its commit; as it is written its data is handed to
    // the disk (every kWritebackStep bytes) and synced in the background (every few of
    // those), so that the commit waits only for the last part. The sync goes before the
    // descriptor (members are destroyed in reverse).
    bool replacement = false;
    std::uint64_t written_since_writeback = 0;
    unsigned writebacks = 0;  // writebacks started so far
    std::unique_ptr<DataSync> sync;
  };
  struct Search {
    std::vector<FindData> matches;
    std::size_t next = 0;
  };

  OpenFile* find(FileHandle handle);
  void start_writeback(OpenFile* file, std::uint32_t bytes);
  FileHandle add_handle(UniqueFd fd, Access access, const std::string& host_path);

  std::map<FileHandle, OpenFile> files_;
  FileHandle next_file_ = 1;
  std::map<SearchHandle, Search> searches_;
  SearchHandle next_search_ = 1;
};

// The process's file service.
FileService* posix_file_service();

// A replacement at host_path is no longer being written (it was deleted): a termination
// signal no longer removes it (posix_replacement.cc).
void withdraw_pending_replacement(const std::string& host_path);

}  // namespace platform
