// The whole import run: kolva.cfg, the setup's checks, the message files
// left in the home directory, the collection and its verification, the files
// it brought, and the closing screen.
//
// One import is one Importer: it holds the configuration and the run lock
// for the span of a run, and passes each message's values from stage to
// stage as parameters and results. Each message goes to the Poster it is
// given (run/poster.h), and what the run shows goes to the Reporter it is
// given (run/reporter.h). Nothing of a run outlives it, so an Importer runs
// again and again in one process. Every failure is raised as a
// kolva::Error carrying the text the sysop sees; the program's entry point
// prints it (run/cli.h).
#pragma once

#include <string>
#include <vector>

#include "run/collection.h"
#include "run/config.h"
#include "run/door_message.h"
#include "run/journal.h"
#include "run/poster.h"
#include "run/reporter.h"

namespace run {

// How an import goes about its work.
struct ImportOptions {
  // False: only the message files standing in the home directory are
  // posted; kolva.bat is neither written nor run, the door never looked at.
  bool collect = true;
  // Asks platform::ops.stop_requested before the collection and before
  // each message; once it says yes the run ends there, as a run does that
  // has nothing more to post, with its locks released.
  bool heed_stop = false;
  // The watcher's settled look at the door: the collection takes only these
  // files, unchanged since. None: a plain run takes what its own note of
  // the door, just before the collection, finds.
  const std::vector<NotedFile>* settled = nullptr;
  // The most messages posted as one batch: the poster holds the base and
  // forces its files onto the disk once for them all.
  std::size_t batch_limit = journal_capacity;
};

// A batch also ends once its bodies reach this many bytes.
constexpr std::size_t batch_byte_limit = 4u << 20;

class Importer {
 public:
  // Posts through `poster`, shows through `reporter` (both outlive it);
  // the block each body is read into comes from `blocks`.
  Importer(Poster& poster, Reporter& reporter, const ImportOptions& options = {},
           BlockSource blocks = obtain_block)
      : poster_(poster), reporter_(reporter), blocks_(blocks), options_(options) {}

  // One run, from kolva.cfg to the closing screen, with the run lock held
  // throughout. Raises a failure after the screens that stand before its
  // text; whatever it had open or locked is released either way.
  void run();

  // What the last run read and posted.
  const RunConfig& config() const { return config_; }
  const std::vector<Delivery>& deliveries() const { return deliveries_; }
  // The last run ended early on a stop request.
  bool stopped() const { return stopped_; }

 private:
  bool stopping();
  void post_home_files();
  void finish();
  void post_left_overs();
  std::string post_collected();
  bool message_step(int counter);
  void post_batch();
  void settle_journal();
  [[noreturn]] void fail_on_banner(const std::string& problem);

  Poster& poster_;
  Reporter& reporter_;
  BlockSource blocks_;
  ImportOptions options_;
  bool stopped_ = false;
  RunConfig config_;
  Recipient recipient_;
  std::vector<Delivery> deliveries_;
  int set_aside_ = 0;  // files without a recipient, renamed and not posted
  // Read and waiting to be posted together.
  std::vector<ReadMessage> batch_;
  std::size_t batch_bytes_ = 0;
};

}  // namespace run
