#include "tests/update/power_cut_states.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tools/file_io.h"
#include "tools/host.h"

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

// Steps `counters` (each below its limit) to the next combination, the first
// counting fastest; false after the last.
bool NextCombination(std::vector<size_t>* counters, const std::vector<size_t>& limits) {
  for (size_t i = 0; i < counters->size(); ++i) {
    if (++(*counters)[i] < limits[i]) return true;
    (*counters)[i] = 0;
  }
  return false;
}

std::string FolderLabel(const std::string& folder) { return folder.empty() ? "the top folder" : folder; }

// What a file may hold after a cut, and that in words.
struct Variant {
  std::vector<uint8_t> bytes;
  std::string how;
};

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
    std::vector<size_t> counts, limits;
    for (const auto& [folder, list] : pending_) {
      if (list.empty()) continue;
      folders.push_back(folder);
      counts.push_back(0);
      limits.push_back(list.size() + 1);
    }
    do {
      Kept kept;
      for (size_t i = 0; i < folders.size(); ++i) kept[folders[i]] = counts[i];
      if (Closure(kept) == kept) VisitFileStates(kept, visit);
    } while (NextCombination(&counts, limits));
  }

  // Every change of names kept, every file holding its bytes last written.
  CutState NothingLost() const {
    CutState cut = MakeState(KeptNames(AllKept()), [&](const std::string&, int32_t file) {
      return files_[static_cast<size_t>(file)].written;
    });
    cut.lost = "nothing";
    return cut;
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

  // What a file written since it was last forced may hold after the cut, each
  // with its words: its forced bytes; those cut or padded with zeros to the
  // size it was written to; and where the writes appended, the forced bytes
  // and the first half of what was appended (a write torn by the cut).
  static std::vector<Variant> Variants(const FileState& state) {
    std::vector<Variant> variants;
    auto add = [&](std::vector<uint8_t> bytes, const std::string& how) {
      for (const Variant& known : variants) {
        if (known.bytes == bytes) return;
      }
      variants.push_back(Variant{std::move(bytes), how});
    };
    const std::string written = std::to_string(state.written.size()) + " bytes written, ";
    add(state.forced, written + "its " + std::to_string(state.forced.size()) + " forced bytes kept");
    std::vector<uint8_t> zeros = state.forced;
    zeros.resize(state.written.size(), 0);
    add(zeros, written + "its forced bytes cut or padded with zeros to that size");
    const size_t forced = state.forced.size();
    if (state.written.size() > forced && std::equal(state.forced.begin(), state.forced.end(), state.written.begin())) {
      const size_t torn = forced + (state.written.size() - forced) / 2;
      add(std::vector<uint8_t>(state.written.begin(), state.written.begin() + static_cast<std::ptrdiff_t>(torn)),
          written + "only the first " + std::to_string(torn) + " of them kept");
    }
    return variants;
  }

  // Visits the states of the names that `kept` gives, with every combination
  // of what the files written since they were last forced may hold.
  void VisitFileStates(const Kept& kept, const std::function<void(const CutState&)>& visit) const {
    const std::map<std::string, int32_t> names = KeptNames(kept);
    std::string namesLost;
    for (const auto& [folder, count] : kept) {
      const std::vector<Pending>& list = pending_.at(folder);
      if (count == list.size()) continue;
      namesLost += std::string(namesLost.empty() ? "" : "; ") + FolderLabel(folder) + " keeps " +
                   std::to_string(count) + " of its " + std::to_string(list.size()) + " changes since its fsync (lost:";
      for (size_t i = count; i < list.size(); ++i) namesLost += " [" + DescribeFileOp(log_.ops[list[i].op]) + "]";
      namesLost += ")";
    }
    std::map<int32_t, size_t> choiceOf;  // files written since they were last forced: their choices
    std::vector<std::vector<Variant>> choices;
    for (const auto& [name, file] : names) {
      const FileState& state = files_[static_cast<size_t>(file)];
      if (state.written == state.forced || choiceOf.count(file) != 0) continue;
      choiceOf[file] = choices.size();
      choices.push_back(Variants(state));
    }
    std::vector<size_t> picked(choices.size(), 0), limits;
    for (const std::vector<Variant>& variants : choices) limits.push_back(variants.size());
    do {
      std::string bytesLost;
      CutState cut = MakeState(names, [&](const std::string& name, int32_t file) {
        const auto choice = choiceOf.find(file);
        if (choice == choiceOf.end()) return files_[static_cast<size_t>(file)].forced;
        const Variant& variant = choices[choice->second][picked[choice->second]];
        bytesLost += std::string(bytesLost.empty() ? "" : "; ") + name + ": " + variant.how;
        return variant.bytes;
      });
      cut.lost = namesLost + (namesLost.empty() || bytesLost.empty() ? "" : "; ") + bytesLost;
      if (cut.lost.empty()) cut.lost = "nothing";
      visit(cut);
    } while (NextCombination(&picked, limits));
  }

 private:
  const FileLog& log_;
  std::map<std::string, int32_t> durable_;               // the names the disk holds for sure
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
    fs::create_directories(fs::path(dir) / PathFromEngine(folder), error);
    if (error) return false;
  }
  std::map<size_t, std::string> written;  // each content's first name
  for (const auto& [name, content] : state.names) {
    const std::string path = dir + "/" + name;
    const auto first = written.find(content);
    if (first != written.end()) {
      fs::create_hard_link(PathFromEngine(first->second), PathFromEngine(path), error);
      if (error) return false;
    } else if (!WriteWholeFile(path, state.contents[content])) {
      return false;
    }
    written.emplace(content, path);
  }
  return true;
}
