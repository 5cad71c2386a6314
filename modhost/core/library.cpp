/*
 * Finds module libraries on disk, loads each at most once at a time and reads its descriptor. A
 * name is resolved against the search folders, a path is taken directly, and both end in
 * Library::loadPath. There the canonical path is looked up in a process-wide map under its mutex;
 * on a miss the file is opened, its exports decide the form, and the descriptor is read before the
 * library is entered in the map. The map holds weak pointers, so callers alone decide how long a
 * library stays loaded. Listing the deliverables goes through the same loading.
 */
#include "core/library.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "core/errors.h"
#include "core/platform_library.h"

namespace modhost {
namespace fs = std::filesystem;
namespace {

// The host callback used while an older-form object is made only to read its
// descriptor: it offers nothing.
intptr_t SE_CALL describeOnlyCallback(SEModuleRecord*, int32_t, int32_t, intptr_t, void*, float) {
  return 0;
}

// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Drops the folder and the last extension only: "mods/osc.v2.so" gives "osc.v2".
std::string stemOf(const std::string& path) { return fs::path(path).stem().string(); }

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A null pointer becomes an empty string, since building a std::string from null is undefined.
std::string copyText(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

// Libraries loaded in this process, by canonical path.
struct LoadedLibraries {
  std::mutex mutex;
  // Weak, so the map does not keep a library loaded. An expired entry stays until the same path is
  // loaded again and replaces it.
  std::map<std::string, std::weak_ptr<Library>> byPath;
};

LoadedLibraries& loadedLibraries() {
  // Left undestroyed so that code running during static destruction at process exit can still use
  // the map and its mutex.
  static LoadedLibraries* loaded = new LoadedLibraries;  // never destroyed
  return *loaded;
}

}  // namespace

const char* formName(LibraryForm form) { return form == LibraryForm::older ? "older" : "current"; }

// Both suffixes count on each platform and case matters. A bare "osc.so" is therefore a path
// relative to the working directory and is not looked up in the search folders.
bool isLibraryPath(const std::string& text) {
  return text.find('/') != std::string::npos || text.find('\\') != std::string::npos ||
         endsWith(text, ".so") || endsWith(text, ".dll");
}

std::vector<std::string> moduleSearchFolders() {
  std::vector<std::string> folders;
  if (const char* list = std::getenv("MODHOST_PATH"); list != nullptr) {
    std::string text(list);
    size_t start = 0;
    // Splits at the separator and skips empty pieces: "a::b" with ':' gives "a" and "b". The last
    // piece has no separator, so `end` becomes the text's size and the next start lies past it,
    // which ends the loop.
    while (start <= text.size()) {
      size_t end = text.find(platform::kPathListSeparator, start);
      if (end == std::string::npos) end = text.size();
      if (end > start) folders.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  const std::string own = platform::executableDirectory();
  if (!own.empty()) folders.push_back(own);
  return folders;
}

std::string findDeliverable(const std::string& name) {
  for (const std::string& folder : moduleSearchFolders()) {
    const fs::path candidate = fs::path(folder) / (name + platform::kLibrarySuffix);
    std::error_code error;
    // The error_code overload keeps an unreadable or missing folder from throwing; it counts as
    // not having the file.
    if (fs::is_regular_file(candidate, error)) return candidate.string();
  }
  return {};
}

std::shared_ptr<Library> Library::load(const std::string& nameOrPath) {
  if (isLibraryPath(nameOrPath)) return loadPath(nameOrPath);
  const std::string path = findDeliverable(nameOrPath);
  if (path.empty()) {
    std::string folders;
    // The folders are gathered again only for the message, so the user sees where the search went.
    for (const std::string& folder : moduleSearchFolders()) {
      folders += folders.empty() ? "" : ", ";
      folders += folder;
    }
    throw UsageError("", "module",
                     "no deliverable \"" + nameOrPath + "\" (" + nameOrPath +
                         platform::kLibrarySuffix + ") in " +
                         (folders.empty() ? std::string("any search folder") : folders) +
                         "; expected a deliverable name or a library path");
  }
  return loadPath(path);
}

// Returns the Library already alive for this file or loads a new one. The lock is held from the
// lookup to the entry in the map, so two threads asking for one file cannot both load it.
std::shared_ptr<Library> Library::loadPath(const std::string& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) {
    throw UsageError("", "module", "no library file \"" + path + "\"");
  }
  const std::string canonical = fs::canonical(path, error).string();
  // The canonical path makes relative spellings and symbolic links to one file share a Library. If
  // it cannot be worked out, the path as given is the key.
  const std::string key = error ? path : canonical;

  LoadedLibraries& loaded = loadedLibraries();
  std::lock_guard<std::mutex> lock(loaded.mutex);
  // Indexing creates an empty entry for a new path. lock() gives null for that as for an expired
  // one, and both go on to a fresh load.
  if (auto existing = loaded.byPath[key].lock()) return existing;

  std::string reason;
  const auto loadStart = std::chrono::steady_clock::now();
  void* handle = platform::openLibrary(key, &reason);
  const double loadSeconds = secondsSince(loadStart);
  if (handle == nullptr) {
    throw UsageError("", "module", "library \"" + path + "\" does not load: " + reason);
  }
  std::shared_ptr<Library> library(new Library);
  // From here the Library owns the handle, so a throw below closes it through the destructor.
  library->handle_ = handle;
  library->loadSeconds_ = loadSeconds;
  library->path_ = key;
  library->name_ = stemOf(key);
  library->getModuleProperties_ = reinterpret_cast<SEGetModulePropertiesFunction>(
      platform::librarySymbol(handle, "getModuleProperties"));
  library->makeModule_ =
      reinterpret_cast<SEMakeModuleFunction>(platform::librarySymbol(handle, "makeModule"));
  library->olderMain_ =
      reinterpret_cast<SEOlderMainFunction>(platform::librarySymbol(handle, "main"));

  // The current form needs both of its exports and wins if `main` is there too. The older form is
  // refused when makeModule exists, so a library with makeModule and main but no
  // getModuleProperties is neither. The pointer that does not belong to the chosen form is
  // cleared, which keeps the accessors in step with form().
  if (library->getModuleProperties_ != nullptr && library->makeModule_ != nullptr) {
    library->form_ = LibraryForm::current;
    library->olderMain_ = nullptr;
  } else if (library->olderMain_ != nullptr && library->makeModule_ == nullptr) {
    library->form_ = LibraryForm::older;
    library->getModuleProperties_ = nullptr;
  } else {
    throw UsageError("", "module",
                     "\"" + path +
                         "\" is no module library; expected exports getModuleProperties and "
                         "makeModule, or main");
  }
  const auto descriptorStart = std::chrono::steady_clock::now();
  library->readDescriptor();
  library->descriptorSeconds_ = secondsSince(descriptorStart);
  // Entered last, so other callers only get a Library whose form and descriptor are complete.
  loaded.byPath[key] = library;
  return library;
}

Library::~Library() { platform::closeLibrary(handle_); }

void* Library::symbol(const char* name) const { return platform::librarySymbol(handle_, name); }

void Library::readDescriptor() {
  // flags, guiFlags and sdkVersion are left as the host passes them: zero.
  SEModuleInfo info{};
  if (form_ == LibraryForm::current) {
    descriptor_.valid = getModuleProperties_(0, &info) != 0;
  } else {
    // The older form answers the descriptor request of a live object.
    SEModuleRecord* record = olderMain_(&describeOnlyCallback);
    // Without an object or its dispatcher there is nothing to ask, and the descriptor stays
    // invalid.
    if (record != nullptr && record->dispatcher != nullptr) {
      descriptor_.valid = record->dispatcher(record, SE_OP_MODULE_INFO, 0, 0, &info, 0.0f) != 0;
      // The object was made for this one request, so it is closed again whatever the answer was.
      record->dispatcher(record, SE_OP_CLOSE, 0, 0, nullptr, 0.0f);
    }
  }
  if (descriptor_.valid) {
    descriptor_.name = copyText(info.name);
    descriptor_.id = copyText(info.id);
    descriptor_.about = copyText(info.about);
  }
  // Copied even when the descriptor is invalid; `info` began zeroed, so these are zero unless the
  // library wrote to them.
  descriptor_.flags = info.flags;
  descriptor_.guiFlags = info.guiFlags;
  descriptor_.sdkVersion = info.sdkVersion;
}

// Loads each candidate to learn whether it is a module library. The returned entries hold their
// libraries, which stay loaded as long as the list does.
std::vector<Deliverable> findDeliverables() {
  std::vector<Deliverable> found;
  std::set<std::string> names;
  for (const std::string& folder : moduleSearchFolders()) {
    std::error_code error;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      if (entry.path().extension() == platform::kLibrarySuffix && entry.is_regular_file(error)) {
        files.push_back(entry.path());
      }
    }
    // Directory iteration has no set order; sorting makes the order of loading repeatable.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      const std::string name = file.stem().string();
      // An earlier folder has this name already, so the file is skipped without being loaded.
      if (names.count(name) != 0) continue;
      try {
        auto library = Library::loadPath(file.string());
        // The name is claimed only after a successful load, so a file that fails to load does not
        // hide one of the same name in a later folder.
        names.insert(name);
        found.push_back({name, library->path(), library});
      } catch (const UsageError&) {
        // Not a module library: not listed.
      }
    }
  }
  std::sort(found.begin(), found.end(),
            [](const Deliverable& a, const Deliverable& b) { return a.name < b.name; });
  return found;
}

}  // namespace modhost
