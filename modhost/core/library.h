// A loaded module library: its exports, its form and its descriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "se_abi.h"

namespace modhost {

enum class LibraryForm {
  current,  // exports getModuleProperties and makeModule
  older     // exports main (and no makeModule)
};

const char* formName(LibraryForm form);  // "current" / "older"

// The module descriptor, copied out of the library.
struct ModuleDescriptor {
  bool valid = false;  // false if the library would not fill one
  std::string name;
  std::string id;
  std::string about;
  int32_t flags = 0;
  int32_t guiFlags = 0;
  int32_t sdkVersion = 0;
};

// One loaded library. Instances hold it by shared_ptr, so a library stays
// loaded while any object made from it lives. Loading the same file twice in
// one process gives the same Library.
class Library {
 public:
  // By deliverable name (looked up with findDeliverable) or by path (anything
  // holding a '/' or ending in .so/.dll). Throws UsageError if the library is
  // missing, will not load, or is no module library.
  static std::shared_ptr<Library> load(const std::string& nameOrPath);
  static std::shared_ptr<Library> loadPath(const std::string& path);

  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();

  const std::string& name() const { return name_; }  // file name without suffix
  const std::string& path() const { return path_; }
  LibraryForm form() const { return form_; }
  const ModuleDescriptor& descriptor() const { return descriptor_; }
  // How long loading the library (the system's loader, with the library's
  // own initialisation) and reading its descriptor took, in seconds.
  double loadSeconds() const { return loadSeconds_; }
  double descriptorSeconds() const { return descriptorSeconds_; }

  // The exports; null where the form has none.
  SEGetModulePropertiesFunction getModuleProperties() const { return getModuleProperties_; }
  SEMakeModuleFunction makeModule() const { return makeModule_; }
  SEOlderMainFunction olderMain() const { return olderMain_; }

  // Any symbol the library itself exports, or null.
  void* symbol(const char* name) const;

 private:
  Library() = default;
  void readDescriptor();

  void* handle_ = nullptr;
  std::string name_;
  std::string path_;
  LibraryForm form_ = LibraryForm::current;
  ModuleDescriptor descriptor_;
  double loadSeconds_ = 0.0;
  double descriptorSeconds_ = 0.0;
  SEGetModulePropertiesFunction getModuleProperties_ = nullptr;
  SEMakeModuleFunction makeModule_ = nullptr;
  SEOlderMainFunction olderMain_ = nullptr;
};

// True if `text` names a library file rather than a deliverable.
bool isLibraryPath(const std::string& text);

// Folders searched for deliverables, in order: those of MODHOST_PATH
// (separated by ':'; ';' on Windows), then the executable's own folder.
std::vector<std::string> moduleSearchFolders();

// The path of deliverable `name` (<name>.so) in the first search folder that
// has it, or "" if none does.
std::string findDeliverable(const std::string& name);

struct Deliverable {
  std::string name;
  std::string path;
  std::shared_ptr<Library> library;
};

// Every deliverable in the search folders: files named <name>.so that load
// and export one of the two forms, sorted by name. Where several folders hold
// the same name, the first folder's file is the one listed.
std::vector<Deliverable> findDeliverables();

}  // namespace modhost
