// A file service that hands every operation to another one. Tests derive from it to watch
// or bend a few operations of the in-memory host's files and pass the rest through.
#pragma once

#include "platform/common/packer_host.h"

namespace kurv::testing {

// Stands between code that takes a FileService and the service that does the work. As the
// operations are virtual, a derived class replaces just those it cares about. Handles pass through
// unchanged and belong to the inner service, so a derived class that invents its own must not let
// them reach these methods.
class ForwardingFileService : public platform::FileService {
 public:
  // The pointer is kept, not owned: the inner service must outlive this object. It isn't checked,
  // so null would only show at the first forwarded call.
  explicit ForwardingFileService(platform::FileService* inner) : inner_(inner) {}

  // Result code and output both come straight from the inner service. An override that doesn't
  // call down has to fill the output itself.
  platform::HostCode open_file(const char* p, const platform::OpenMode& m,
                               platform::FileHandle* h) override {
    return inner_->open_file(p, m, h);
  }
  platform::HostCode read_file(platform::FileHandle h, void* b, std::uint32_t c,
                               std::uint32_t* g) override {
    return inner_->read_file(h, b, c, g);
  }
  platform::HostCode write_file(platform::FileHandle h, const void* b, std::uint32_t c,
                                std::uint32_t* w) override {
    return inner_->write_file(h, b, c, w);
  }
  platform::HostCode seek_file(platform::FileHandle h, std::int64_t o, platform::SeekFrom f,
                               std::uint64_t* p) override {
    return inner_->seek_file(h, o, f, p);
  }
  platform::HostCode set_file_size(platform::FileHandle h, std::uint64_t s) override {
    return inner_->set_file_size(h, s);
  }
  platform::HostCode close_file(platform::FileHandle h) override { return inner_->close_file(h); }
  platform::HostCode delete_file(const char* p) override { return inner_->delete_file(p); }
  platform::HostCode query_file_info(platform::FileHandle h, platform::FileInfo* i) override {
    return inner_->query_file_info(h, i);
  }
  platform::HostCode query_all_extended_attributes(platform::FileHandle h, std::uint8_t* b,
                                                   std::uint32_t s) override {
    return inner_->query_all_extended_attributes(h, b, s);
  }
  platform::HostCode set_file_dates(platform::FileHandle h, std::uint16_t d,
                                    std::uint16_t t) override {
    return inner_->set_file_dates(h, d, t);
  }
  platform::HostCode query_path_attributes(const char* p, std::uint16_t* a) override {
    return inner_->query_path_attributes(p, a);
  }
  platform::HostCode set_path_attributes(const char* p, std::uint16_t a) override {
    return inner_->set_path_attributes(p, a);
  }
  platform::HostCode query_full_path(const char* p, char* o, std::size_t s) override {
    return inner_->query_full_path(p, o, s);
  }
  // The three search operations share one handle. An override of find_first that answers by itself
  // therefore needs matching versions of find_next and find_close.
  platform::HostCode find_first(const char* p, std::uint16_t f, platform::SearchHandle* s,
                                platform::FindData* m) override {
    return inner_->find_first(p, f, s, m);
  }
  platform::HostCode find_next(platform::SearchHandle s, platform::FindData* m) override {
    return inner_->find_next(s, m);
  }
  platform::HostCode find_close(platform::SearchHandle s) override { return inner_->find_close(s); }
  platform::HostCode query_current_drive(std::uint16_t* d, std::uint32_t* m) override {
    return inner_->query_current_drive(d, m);
  }
  platform::HostCode query_current_directory(std::uint16_t d, char* b, std::size_t s) override {
    return inner_->query_current_directory(d, b, s);
  }
  // The replacement is reached through an ordinary file handle, so an override of write_file or
  // close_file also sees calls made on it.
  platform::HostCode create_replacement(const char* p, char* t, std::size_t s,
                                        platform::FileHandle* h) override {
    return inner_->create_replacement(p, t, s, h);
  }
  platform::HostCode commit_replacement(platform::FileHandle h, const char* t, const char* p,
                                        platform::CommitKind k) override {
    return inner_->commit_replacement(h, t, p, k);
  }

 protected:
  // Protected so that an override can reach the inner service without going through its siblings.
  // Calls that the inner service makes on itself don't come back through this object, so overrides
  // don't see them.
  platform::FileService* inner_;
};

}  // namespace kurv::testing
