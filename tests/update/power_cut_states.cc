#include "tests/update/power_cut_states.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "tools/file_io.h"

namespace {

namespace fs = std::filesystem;

// What a change of names does to one name: it now stands for `file`, or for
// nothing (-1).
struct Effect {
  std::string name;
  int32_t file;
};

// A change of names not yet forced to the disk, as one folder sees it: the
// operation of the log, and its effects on that folder's names.
struct Pending {
  size_t op;
  std::vector<Effect> effects;
};

struct FileState {
  std::vector<uint8_t> forced;   // the bytes last forced (or held at the start)
  std::vector<uint8_t> written;  // the bytes last written
};

std::string FolderOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

std::string FolderLabel(const std::string& folder) { return folder.empty() ? "the top folder" : folder; }

// How many of each folder's pending changes a state keeps, by folder.
using Kept = std::map<std::string, size_t>;

// The folder as the disk holds it after a replay of the log's operations.
class Disk {
 public:
  explicit Disk(const FileLog& log) : log_(log) {
    for (const auto& [name, bytes] : log.start) {
      durable_[name] = static_cast<int32_t>(files_.size());
      files_.push_back(FileState{bytes, bytes});
    }
  }

  void Apply(size_t index) {
    const FileOp& op = log_.ops[index];
    switch (op.kind) {
      case FileOp::kCreate:
        if (files_.size() <= static_cast<size_t>(op.file)) files_.resize(static_cast<size_t>(op.file) + 1);
        AddChange(index, {{op.path, op.file}});
        break;
      case FileOp::kRename:
        AddChange(index, {{op.path, -1}, {op.to, op.file}});
        break;
      case FileOp::kLink:
        AddChange(index, {{op.to, op.file}});
        break;
      case FileOp::kUnlink:
        AddChange(index, {{op.path, -1}});
        break;
      case FileOp::kWrite:
        files_[static_cast<size_t>(op.file)].written = op.bytes;
        break;
      case FileOp::kSyncFile:
        files_[static_cast<size_t>(op.file)] = FileState{op.bytes, op.bytes};
        break;
      case FileOp::kSyncFolder: {
        Kept kept = Closure({{op.path, pending_[op.path].size()}});
        for (const auto& [folder, count] : kept) {
          std::vector<Pending>& list = pending_[folder];
          for (size_t i = 0; i < count; ++i) ApplyEffects(list[i], &durable_);
          list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(count));
        }
        break;
      }
    }
  }

  void ForEachState(const std::function<void(const CutState&)>& visit) const {
    std::vector<std::string> folders;
    for (const auto& [folder, list] : pending_) {
      if (!list.empty()) folders.push_back(folder);
    }
    Kept kept;
    for (const std::string& folder : folders) kept[folder] = 0;
    for (;;) {
      if (Closure(kept) == kept) VisitFileStates(kept, visit);
      // The next combination of prefixes, the first folder counting fastest.
      size_t i = 0;
      for (; i < folders.size(); ++i) {
        size_t& count = kept[folders[i]];
        if (count < pending_.at(folders[i]).size()) {
          ++count;
          break;
        }
        count = 0;
      }
      if (i == folders.size()) return;
    }
  }

 private:
  void AddChange(size_t op, const std::vector<Effect>& effects) {
    std::map<std::string, std::vector<Effect>> byFolder;
    for (const Effect& effect : effects) byFolder[FolderOf(effect.name)].push_back(effect);
    for (auto& [folder, folderEffects] : byFolder) pending_[folder].push_back(Pending{op, std::move(folderEffects)});
  }

  static void ApplyEffects(const Pending& change, std::map<std::string, int32_t>* names) {
    for (const Effect& effect : change.effects) {
      if (effect.file < 0) {
        names->erase(effect.name);
      } else {
        (*names)[effect.name] = effect.file;
      }
    }
  }

  // `kept` grown until a change of two folders kept in one is kept in the
  // other too, with that folder's changes before it.
  Kept Closure(Kept kept) const {
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& [folder, list] : pending_) {
        const size_t count = kept.count(folder) ? kept.at(folder) : 0;
        for (size_t i = 0; i < count; ++i) {
          for (const auto& [other, otherList] : pending_) {
            if (other == folder) continue;
            for (size_t j = 0; j < otherList.size(); ++j) {
              if (otherList[j].op != list[i].op || kept[other] > j) continue;
              kept[other] = j + 1;
              grew = true;
            }
          }
        }
      }
    }
    return kept;
  }

  // The names that keeping `kept` of each folder's pending changes gives.
  std::map<std::string, int32_t> KeptNames(const Kept& kept) const {
    std::map<std::string, int32_t> names = durable_;
    for (const auto& [folder, count] : kept) {
      const std::vector<Pending>& list = pending_.at(folder);
      for (size_t i = 0; i < count; ++i) ApplyEffects(list[i], &names);
    }
    return names;
  }

  // Every pending change kept.
  Kept AllKept() const {
    Kept kept;
    for (const auto& [folder, list] : pending_) kept[folder] = list.size();
    return kept;
  }

  // A state of `names`, each file holding what `bytesOf` gives it.
  static CutState MakeState(const std::map<std::string, int32_t>& names,
                            const std::function<std::vector<uint8_t>(const std::string&, int32_t)>& bytesOf) {
    CutState cut;
    std::map<int32_t, size_t> contentOf;
    for (const auto& [name, file] : names) {
      const auto known = contentOf.find(file);
      if (known == contentOf.end()) {
        contentOf[file] = cut.contents.size();
        cut.contents.push_back(bytesOf(name, file));
      }
      cut.names[name] = contentOf[file];
    }
    return cut;
  }

  // Visits the states of the names that `kept` gives, where each file written
  // since it was last forced holds its forced bytes, or those cut or padded
  // with zeros to the size it was written to.
  void VisitFileStates(const Kept& kept, const std::function<void(const CutState&)>& visit) const {
    const std::map<std::string, int32_t> names = KeptNames(kept);
    std::string namesLost;
    for (const auto& [folder, count] : kept) {
      const std::vector<Pending>& list = pending_.at(folder);
      if (count == list.size()) continue;
      namesLost += std::string(namesLost.empty() ? "" : "; ") + FolderLabel(folder) + " keeps " + std::to_string(count) + " of its " + std::to_string(list.size()) +
                   " changes since its fsync (lost:";
      for (size_t i = count; i < list.size(); ++i) namesLost += " [" + DescribeFileOp(log_.ops[list[i].op]) + "]";
      namesLost += ")";
    }
    std::vector<int32_t> unforced;  // files with bytes written since they were last forced
    for (const auto& [name, file] : names) {
      const FileState& state = files_[static_cast<size_t>(file)];
      if (state.written != state.forced &&
          std::find(unforced.begin(), unforced.end(), file) == unforced.end()) {
        unforced.push_back(file);
      }
    }
    for (uint32_t zeros = 0; zeros < (1u << unforced.size()); ++zeros) {
      std::string bytesLost;
      CutState cut = MakeState(names, [&](const std::string& name, int32_t file) {
        const FileState& state = files_[static_cast<size_t>(file)];
        std::vector<uint8_t> bytes = state.forced;
        const size_t k = static_cast<size_t>(std::find(unforced.begin(), unforced.end(), file) - unforced.begin());
        if (k == unforced.size()) return bytes;
        bytesLost += std::string(bytesLost.empty() ? "" : "; ") + name + ": " + std::to_string(state.written.size()) + " bytes written, " +
                     std::to_string(state.forced.size()) + " forced";
        if ((zeros >> k & 1) != 0) {
          bytes.resize(state.written.size(), 0);
          bytesLost += ", cut or padded with zeros to the written size";
        }
        return bytes;
      });
      // With zeros, a file whose forced bytes have the written size holds no other state.
      bool repeated = false;
      for (size_t k = 0; k < unforced.size(); ++k) {
        const FileState& state = files_[static_cast<size_t>(unforced[k])];
        repeated = repeated || ((zeros >> k & 1) != 0 && state.written.size() == state.forced.size());
      }
      if (repeated) continue;
      cut.lost = namesLost + (namesLost.empty() || bytesLost.empty() ? "" : "; ") + bytesLost;
      if (cut.lost.empty()) cut.lost = "nothing";
      visit(cut);
    }
  }

 public:
  CutState NothingLost() const {
    CutState cut = MakeState(KeptNames(AllKept()), [&](const std::string&, int32_t file) {
      return files_[static_cast<size_t>(file)].written;
    });
    cut.lost = "nothing";
    return cut;
  }

 private:
  const FileLog& log_;
  std::map<std::string, int32_t> durable_;  // the names the disk holds for sure
  std::map<std::string, std::vector<Pending>> pending_;  // by folder, oldest first
  std::vector<FileState> files_;
};

}  // namespace

void ForEachCutState(const FileLog& log, size_t done, const std::function<void(const CutState&)>& visit) {
  Disk disk(log);
  for (size_t i = 0; i < done && i < log.ops.size(); ++i) disk.Apply(i);
  disk.ForEachState(visit);
}

CutState StateWithNothingLost(const FileLog& log, size_t done) {
  Disk disk(log);
  for (size_t i = 0; i < done && i < log.ops.size(); ++i) disk.Apply(i);
  return disk.NothingLost();
}

Files StateFiles(const CutState& state) {
  Files files;
  for (const auto& [name, content] : state.names) files[name] = state.contents[content];
  return files;
}

bool MakeStateFolder(const FileLog& log, const CutState& state, const std::string& dir) {
  std::error_code error;
  for (const std::string& folder : log.folders) {
    fs::create_directories(fs::path(dir) / folder, error);
    if (error) return false;
  }
  std::map<size_t, std::string> written;  // each content's first name
  for (const auto& [name, content] : state.names) {
    const std::string path = dir + "/" + name;
    const auto first = written.find(content);
    if (first != written.end()) {
      fs::create_hard_link(first->second, path, error);
      if (error) return false;
    } else if (!WriteWholeFile(path, state.contents[content])) {
      return false;
    }
    written.emplace(content, path);
  }
  return true;
}
