/*
 * Builds InstallPlans from a StickView and carries them out. planInstall and planUninstall only
 * read the view: they add a PlannedFile for each file whose bytes must change or that must go, and
 * a line to kept for each file they leave, so an empty file list means nothing to do. A list's
 * ListEdit both yields its new bytes and is kept for display. applyPlan walks the files in order,
 * making folders only for writes and removing only plain files. Last, it tries to remove the
 * emulator's folder.
 */
#include "companion/install/install_plan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/output_file.h"
#include "common/regular_file.h"
#include "companion/install/module_files.h"

namespace quern::install {

namespace {

// New lists are written as the firmwares' own and most people's are: with CRLF.
constexpr std::string_view NEW_LIST_ENDING = "\r\n";

// A file the view could not read stops planning with the view's own message.
void requireReadable(const StickFile& file) {
    if (file.problem) {
        throw std::runtime_error(*file.problem);
    }
}

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// The file's existence becomes replaces, so applyPlan replaces an existing file and writes a new
// one with NEVER_REPLACE.
PlannedFile wholeFile(PlannedFile::Role role, const StickFile& file,
                      std::span<const uint8_t> bytes) {
    return {role,         PlannedFile::Action::Write,
            file.folders, file.name,
            file.exists,  std::vector<uint8_t>(bytes.begin(), bytes.end()),
            std::nullopt};
}

// A removal keeps no bytes and counts as replacing, since the file exists.
PlannedFile removal(PlannedFile::Role role, const StickFile& file) {
    return {role, PlannedFile::Action::Remove, file.folders, file.name, true, {}, std::nullopt};
}

// The module file written unless it holds these very bytes already.
void installModule(InstallPlan& plan, const StickFile& file, std::span<const uint8_t> module) {
    // Checked before comparing, so unreadable bytes stop the plan instead of being taken as
    // different.
    requireReadable(file);
    // An existing file with these exact bytes adds nothing, so installing twice plans no module
    // write.
    if (!file.exists ||
        !std::equal(file.bytes.begin(), file.bytes.end(), module.begin(), module.end())) {
        plan.files.push_back(wholeFile(PlannedFile::Role::ModuleFile, file, module));
    }
}

void installList(InstallPlan& plan, const PluginList& list) {
    requireReadable(*list.file);
    // Our lines are added with ARK_RUNLEVELS; a list made from nothing gets CRLF endings.
    ListEdit edit = installInList(list.format, list.file->text(), list.modulePath, ARK_RUNLEVELS,
                                  NEW_LIST_ENDING);
    // A list that already has our lines adds no entry.
    if (edit.changed()) {
        PlannedFile planned{PlannedFile::Role::List, PlannedFile::Action::Write,
                            list.file->folders,      list.file->name,
                            list.file->exists,       bytesOf(edit.bytes()),
                            std::move(edit)};
        plan.files.push_back(std::move(planned));
    }
}

// A module file of ours to remove, or why it stays.
void uninstallModule(InstallPlan& plan, const StickView& view, const StickFile& file) {
    // A missing module file needs neither a removal nor a note.
    if (!file.exists) {
        return;
    }
    requireReadable(file);
    const ModuleIdentity identity = identifyModule(file.bytes);
    // A file that is not ours is kept, with the module's name when it loads, or "not a module
    // file".
    if (!identity.ours) {
        plan.kept.push_back(view.shown(file) + ": not this plug-in's module file (" +
                            (identity.loads ? "the module \"" + identity.name + "\""
                                            : std::string("not a module file")) +
                            "), so it is left as it is");
        return;
    }
    plan.files.push_back(removal(PlannedFile::Role::ModuleFile, file));
}

}  // namespace

// Folders {"a","b"} and name "c" give "a/b/c"; with no folders it is just the name.
std::string PlannedFile::path() const {
    std::string path;
    for (const std::string& folder : folders) {
        path += folder + "/";
    }
    return path + name;
}

InstallPlan planInstall(const StickView& view, Firmware firmware, std::span<const uint8_t> module,
                        std::span<const uint8_t> description) {
    InstallPlan plan;
    // The emulator needs only the module file and plugin.ini, with no lists. The ini is written
    // when missing, left unplanned when identical, and kept with a note when it differs.
    if (firmware == Firmware::Emulator) {
        installModule(plan, view.emulatorModule, module);
        const StickFile& ini = view.emulatorIni;
        requireReadable(ini);
        if (!ini.exists) {
            plan.files.push_back(wholeFile(PlannedFile::Role::Description, ini, description));
        } else if (!std::equal(ini.bytes.begin(), ini.bytes.end(), description.begin(),
                               description.end())) {
            plan.kept.push_back(view.shown(ini) +
                                ": differs from the one quern writes (edited by hand?), so it is "
                                "left as it is");
        }
        return plan;
    }
    const std::vector<PluginList> lists = pluginLists(view, firmware);
    // Every list is checked before anything is planned, so one unreadable list stops the plan
    // before the module file is added.
    for (const PluginList& list : lists) {
        requireReadable(*list.file);
    }
    // The module file goes into the folder the lists are in, spelled as that folder is.
    StickFile moduleFile = view.pluginModule;
    moduleFile.folders = lists.front().file->folders;
    installModule(plan, moduleFile, module);
    for (const PluginList& list : lists) {
        installList(plan, list);
    }
    return plan;
}

InstallPlan planUninstall(const StickView& view, std::optional<Firmware> only,
                          std::span<const uint8_t> description) {
    InstallPlan plan;
    // No `only` puts every firmware in scope.
    const auto inScope = [&](Firmware firmware) { return !only || *only == firmware; };
    std::vector<std::string> stillOn;  // lists outside the scope that turn the module on
    // Lists in scope are edited; lists outside it are only read, to see whether they still turn
    // our module on.
    for (const Firmware firmware : {Firmware::Ark, Firmware::Pro}) {
        for (const PluginList& list : pluginLists(view, firmware)) {
            if (!list.file->exists) {
                continue;
            }
            if (!inScope(firmware)) {
                // An out-of-scope list that cannot be read is passed over instead of stopping the
                // uninstall.
                if (!list.file->problem) {
                    const ListReading reading =
                        readList(list.format, list.file->text(), list.modulePath);
                    if (std::any_of(reading.ours.begin(), reading.ours.end(),
                                    [](const ListedLine& line) {
                                        return line.plugin.state == PluginState::On;
                                    })) {
                        stillOn.push_back(view.shown(*list.file));
                    }
                }
                continue;
            }
            requireReadable(*list.file);
            ListEdit edit = uninstallFromList(list.format, list.file->text(), list.modulePath);
            if (edit.changed()) {
                // The list exists, so its new bytes replace it.
                PlannedFile planned{PlannedFile::Role::List,
                                    PlannedFile::Action::Write,
                                    list.file->folders,
                                    list.file->name,
                                    true,
                                    bytesOf(edit.bytes()),
                                    std::move(edit)};
                plan.files.push_back(std::move(planned));
            }
        }
    }
    // ARK-4 and PRO share view.pluginModule, so it is weighed when either is in scope. For
    // example, uninstalling for PRO while an ARK-4 list has our line on keeps the file.
    if (inScope(Firmware::Ark) || inScope(Firmware::Pro)) {
        // When the module file is missing, uninstallModule returns without planning anything.
        if (!stillOn.empty() && view.pluginModule.exists) {
            plan.kept.push_back(view.shown(view.pluginModule) + ": still turned on by " +
                                inWords(stillOn) + ", so it stays");
        } else {
            uninstallModule(plan, view, view.pluginModule);
        }
    }
    if (inScope(Firmware::Emulator)) {
        // Counts files planned so far, to tell whether the emulator part added any.
        const size_t before = plan.files.size();
        uninstallModule(plan, view, view.emulatorModule);
        const StickFile& ini = view.emulatorIni;
        if (ini.exists) {
            requireReadable(ini);
            if (std::equal(ini.bytes.begin(), ini.bytes.end(), description.begin(),
                           description.end())) {
                plan.files.push_back(removal(PlannedFile::Role::Description, ini));
            } else {
                plan.kept.push_back(view.shown(ini) +
                                    ": differs from the one quern writes (edited by hand?), so "
                                    "it is left as it is");
            }
        }
        // The folder is offered for removal only when something of ours in it goes.
        if (plan.files.size() > before) {
            plan.folderToEmpty = view.emulatorModule.folders;
        }
    }
    return plan;
}

namespace {

// The folder of a planned file, walked from the stick's root; made where missing when `make`,
// none when missing otherwise.
std::optional<OpenFolder> plannedFolder(const OpenFolder& root,
                                        const std::vector<std::string>& folders, bool make) {
    // Starts empty; with no folder names, the root is opened again by its path and returned.
    std::optional<OpenFolder> current;
    for (const std::string& name : folders) {
        const OpenFolder& parent = current ? *current : root;
        // Writes make each missing folder; removals stop at the first missing one, since there is
        // nothing to remove there.
        if (make) {
            current.emplace(makeSubfolder(parent, name));
        } else if (auto next = openSubfolder(parent, name)) {
            current.emplace(std::move(*next));
        } else {
            return std::nullopt;
        }
    }
    if (!current) {
        current.emplace(openRoot(root.path()));
    }
    return current;
}

void removeFile(const OpenFolder& folder, const std::string& name) {
    // Looks the name up in the folder, so the entry's own spelling is the one removed.
    const auto entry = findEntry(folder, name);
    if (!entry) {
        return;  // gone meanwhile
    }
    const auto path = folder.path() / entry->name;
    // A folder, link or other kind under that name throws instead of being removed.
    if (entry->kind != sim::port::Kind::File) {
        throw std::runtime_error(path.string() + ": is " + fileKind(entry->kind) +
                                 ", not the file quern wrote; left as it is");
    }
    if (sim::port::removeFileAt(folder.fd(), entry->name) != 0) {
        throw std::runtime_error(path.string() + ": cannot be removed (" + std::strerror(errno) +
                                 ")");
    }
    // Flushes the folder so that the removal reaches the stick.
    sim::port::flush(folder.fd());
}

}  // namespace

bool applyPlan(const StickView& view, const InstallPlan& plan,
               const std::function<void(const PlannedFile&)>& done) {
    const OpenFolder root = openRoot(view.root);
    for (const PlannedFile& file : plan.files) {
        const bool write = file.action == PlannedFile::Action::Write;
        // Only writes make folders. For a removal, a missing folder gives none, and nothing is
        // done.
        const auto folder = plannedFolder(root, file.folders, write);
        if (write) {
            // replaces picks REPLACE_EXISTING or NEVER_REPLACE for the write.
            writeFileSafelyIn(folder->fd(), file.name, folder->path() / file.name, file.bytes,
                              file.replaces ? REPLACE_EXISTING : NEVER_REPLACE);
        } else if (folder) {
            removeFile(*folder, file.name);
        }
        // Told after each file, so the caller can report it before the next one starts.
        if (done) {
            done(file);
        }
    }
    // No folder to empty, or an empty path, leaves nothing to remove.
    if (!plan.folderToEmpty || plan.folderToEmpty->empty()) {
        return false;
    }
    // Splits the path into parent and last name: {"a","b"} gives parent {"a"} and name "b".
    std::vector<std::string> parentFolders = *plan.folderToEmpty;
    const std::string name = parentFolders.back();
    parentFolders.pop_back();
    const auto parent = plannedFolder(root, parentFolders, false);
    const auto entry = parent ? findEntry(*parent, name) : std::nullopt;
    // Only an empty folder goes: anything a person put there keeps it.
    return entry && entry->kind == sim::port::Kind::Folder &&
           sim::port::removeFolderAt(parent->fd(), entry->name) == 0 &&
           sim::port::flush(parent->fd()) == 0;
}

}  // namespace quern::install
