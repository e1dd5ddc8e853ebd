/*
 * Runs copySave for the copy-save command inside guarded and reports the result: a stale-lock
 * note, removals finished, where the target's former copies were archived, then each save with its
 * size and whether it was new or replaced a copy. Failures thrown by copySave are left to guarded.
 */
#include "companion/copy_save/copy_save_command.h"

#include <ostream>

#include "common/command_errors.h"
#include "companion/backup/backup_commands.h"
#include "companion/copy_save/copy_save.h"
#include "companion/drawn_text.h"
#include "companion/firmware_words.h"

namespace quern {

int copySaveCommand(const CopySaveOptions& options, std::ostream& out, std::ostream& err) {
    return guarded("copy-save", err, [&] {
        const companion::CopySaveOutcome outcome =
            companion::copySave(options.stick, options.save, options.from, options.to,
                                options.replace, options.program);
        if (outcome.staleLock) {
            out << "Note: " << *outcome.staleLock << ".\n";
        }
        noteFinishedRemovals(outcome.finished, out);
        // outcome.backup is a stick path, so it is joined onto the mount point to print where the
        // archive lies on the PC.
        if (!outcome.backup.empty()) {
            out << "Kept " << companion::profileText(outcome.to) << "'s former copies in "
                << (options.stick / outcome.backup).string() << ".\n";
        }
        out << "Copied from " << companion::profileText(outcome.from) << " into "
            << companion::profileText(outcome.to) << ":\n";
        for (const companion::SaveCopied& copy : outcome.copies) {
            out << "  " << companion::printable(copy.save) << ": "
                << companion::sizeText(copy.copied)
                << (copy.replaced.empty()
                        ? ", new there"
                        : ", replacing its " + companion::printable(copy.replaced))
                << "\n";
        }
        return 0;
    });
}

}  // namespace quern
