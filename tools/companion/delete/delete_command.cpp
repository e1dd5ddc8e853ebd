/*
 * Runs `quern delete` and puts its work into words. It first rejects conflicting options, then
 * plans the deletion and says what will be deleted and where the backup goes. Unless --yes is
 * given, it asks for confirmation, and it has the deletion done with byte progress on the error
 * stream. Planning comes before the question so the question can name the profile; deleteProfile
 * checks the plan again under the stick's lock. The outcome then reports a stale lock, leftovers
 * of earlier removals, the backup's place and the deletion.
 */
#include "companion/delete/delete_command.h"

#include <istream>
#include <ostream>

#include "common/asking.h"
#include "common/command_errors.h"
#include "common/output_file.h"
#include "companion/backup/backup_commands.h"
#include "companion/delete/delete_profile.h"
#include "companion/drawn_text.h"
#include "companion/firmware.h"
#include "companion/firmware_words.h"

namespace quern {

int deleteCommand(const DeleteOptions& options, std::istream& in, std::ostream& out,
                  std::ostream& err) {
    return guarded("delete", err, [&] {
        // A file named for the backup and no backup at all cannot both hold, so this is refused
        // before the stick is read.
        if (options.noBackup && options.output) {
            throw UsageError("--no-backup and -o: give one of them");
        }
        if (options.output) {
            // Checked up front, before the plan is made or anything is asked, so a refusal over
            // the output file comes first.
            checkOutput(*options.output, options.force);
        }
        const companion::DeletePlan plan = companion::planDelete(options.stick, options.target);
        // With neither option and a stick at /mnt/s, this reads "after a backup into
        // /mnt/s/QUERN_BACKUPS/".
        const std::string where =
            options.noBackup ? "without a backup"
            : options.output ? "after a backup into " + options.output->string()
                             : "after a backup into " +
                                   (options.stick / companion::BACKUP_FOLDER).string() + "/";
        out << "To delete: " << companion::profileText(plan.profile) << ", "
            << companion::sizeText(plan.summary) << ", " << where << ".\n";
        if (!options.yes) {
            // Without a terminal and without --yes, it stops with 2 rather than deleting unasked.
            if (!options.canAsk) {
                err << "quern delete: the input is not a terminal, so there is no one to ask "
                       "before deleting; give --yes to delete without asking. Nothing deleted.\n";
                return 2;
            }
            if (!askedYes(in, err, "Delete " + companion::profileText(plan.profile) + "?")) {
                out << "Nothing deleted.\n";
                // A declined question counts as refused: 1, and the stick is untouched.
                return 1;
            }
        }
        companion::DeleteOutcome outcome;
        {
            ByteProgress progress(err, "delete", options.showProgress);
            outcome = companion::deleteProfile(
                options.stick, plan,
                {options.output, options.force, options.noBackup, options.program,
                 progress.callback(), options.afterSetAside});
        }
        if (outcome.staleLock) {
            out << "Note: " << *outcome.staleLock << ".\n";
        }
        noteFinishedRemovals(outcome.finished, out);
        if (!outcome.backup.empty()) {
            out << "Kept " << companion::profileText(plan.profile) << " in "
                << (options.output ? outcome.backup : (options.stick / outcome.backup).string())
                << " (`quern restore` makes it a profile again).\n";
        }
        out << "Deleted " << companion::profileText(plan.profile) << ".\n";
        return 0;
    });
}

}  // namespace quern
