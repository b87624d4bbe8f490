// Renames that fail, as on a disk turning faulty or read-only: the end of a retrieval whose
// back file is in place when the main file's new file cannot take its place, and the move
// and correction whose back file cannot follow the main file. The driver runs each with
// the preload shim failing the chosen renames; the files must then be consistent with
// each other and with what the operation reports, or the report says how they differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/classification.h"
#include "app/csv.h"
#include "crash/driver.h"
#include "support/data_folder.h"
#include "support/imap_server.h"
#include "support/mailboxes.h"

namespace {

namespace fs = std::filesystem;
using namespace crashtest;
using app::csv::Record;
using testsupport::read_bytes;
using testsupport::write_bytes;

const char* const kMain = "メール分類結果.csv";
const char* const kBack = "裏更新結果.csv";

class FailedRename : public testing::Test {
 protected:
  // A started data folder of its own (APPDATA) for one case.
  std::string started(const std::string& name) {
    const std::string root = folder_.root() + "/" + name;
    fs::create_directories(root);
    EXPECT_EQ(run_driver({"start", root}).code, 0);
    return root;
  }
  // The driver's standard output of the last run().
  Exit run(const std::vector<std::string>& args, const std::string& fail_renames, std::string& said) {
    const std::string out = folder_.root() + "/said";
    const Exit x = run_driver(args, {"TAVIREL_FAIL_RENAME=" + fail_renames}, out);
    said = read_bytes(out);
    return x;
  }
  static std::vector<std::string> subjects(const std::string& path) {
    std::vector<std::string> out;
    const std::vector<Record> rows = app::csv::read_file(path);
    for (std::size_t i = 1; i < rows.size(); ++i)
      if (rows[i].size() > 3) out.push_back(rows[i][3]);
    return out;
  }
  static bool holds(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
  }
  static std::vector<std::string> temporaries(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(osmerin(root)))
      if (e.path().filename().string().rfind(".tavirel-", 0) == 0) out.push_back(e.path().string());
    return out;
  }
  testsupport::TempDataFolder folder_;
};

TEST_F(FailedRename, ARetrievalWhoseMainFileCannotBeReplacedLeavesBothFilesAsTheyWere) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  const accounts::AccountRecord account = testsupport::dovecot_account("failed-rename");
  const std::string offer = "【案件】置き換え失敗 Java", proposal = "要員のご紹介 置き換え失敗";
  testsupport::append_to_inbox(account, {testsupport::text_mail(offer, "単価60万、リモート可。"),
                                         testsupport::text_mail(proposal, "弊社要員をご紹介します。")});
  const struct {
    const char* name;
    const char* fail;     // renames that fail
    const char* told;     // in the reported error
    bool back_restored;   // the back file holds its old bytes again
  } cases[] = {
      // The main file's rename fails: the back file, already in place, is put back.
      {"main", "メール分類結果.csv:1", "今回のメールはどちらの分類ファイルにも入っていません", true},
      // Putting it back fails too: the error says which file holds the run's mails.
      {"both", "メール分類結果.csv:1,裏更新結果.csv:2",
       "裏更新結果.csv には今回のメールが入っていますが、メール分類結果.csv は前のままで、2つのファイルが食い違っています",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = started(c.name);
    const Record stored = {"7", "2025-03-01 10:00", "案件", "前からある行", "a@agent.example", "me@example.com",
                           "本文", "old@example.com", emls_of(root) + "/7.eml", "✔"};
    app::csv::write_file(main_of(root), {app::header_fields(), stored});
    app::csv::write_file(back_of(root), {app::header_fields(), stored});
    const std::string main_before = read_bytes(main_of(root)), back_before = read_bytes(back_of(root));
    const std::vector<std::string> args = {"retrieve", root, account.email, account.password};

    std::string said;
    EXPECT_EQ(run(args, c.fail, said).code, 1);
    EXPECT_NE(said.find("ファイルを書き込めません: " + main_of(root)), std::string::npos) << said;
    EXPECT_NE(said.find(c.told), std::string::npos) << said;
    // The lists take nothing the main file lacks.
    EXPECT_NE(said.find("rows: none"), std::string::npos) << said;
    EXPECT_EQ(read_bytes(main_of(root)), main_before);
    if (c.back_restored) {
      EXPECT_EQ(read_bytes(back_of(root)), back_before);
    } else {
      EXPECT_TRUE(holds(subjects(back_of(root)), offer));
      EXPECT_TRUE(holds(subjects(back_of(root)), proposal));
    }
    EXPECT_EQ(run_driver({"start", root}).code, 0);
    EXPECT_EQ(temporaries(root), std::vector<std::string>{});

    if (!c.back_restored) continue;
    // Not known to the next run, the mails are fetched again and reach both files.
    EXPECT_EQ(run_driver(args).code, 0);
    for (const std::string& path : {main_of(root), back_of(root)}) {
      const std::vector<std::string> now = subjects(path);
      EXPECT_TRUE(holds(now, offer)) << path;
      EXPECT_TRUE(holds(now, proposal)) << path;
      EXPECT_TRUE(holds(now, "前からある行")) << path;
    }
  }
}

// A main file as a hand or another program wrote it: LF line ends, quotes where none are
// needed. Rows written anew would come out otherwise; the old file put back keeps them.
std::string hand_written_main() {
  return "uid,time,type,subject,from,to,body,attachments,eml_path,fix\n"
         "\"1\",\"2025-03-01 10:00\",\"その他\",\"分類されなかった案件\",\"a@agent.example\",\"me@example.com\","
         "\"単価70万\",\"old@example.com\",\"/x/1.eml\",\"\"\n"
         "2,2025-03-02 11:00,人,前からある要員,b@agent.example,me@example.com,\"本文\",old@example.com,/x/2.eml,✔\n";
}

TEST_F(FailedRename, AMoveOrCorrectionPutsTheMainFileBackByteForByteOrSaysTheFilesDiffer) {
  const struct {
    const char* name;
    std::vector<std::string> op;  // after the data folder
  } operations[] = {
      {"move", {"move", "2025-03-01 10:00", "分類されなかった案件", "案件"}},
      {"correct", {"correct", "2025-03-02 11:00", "前からある要員", "✔", "案件"}},
  };
  const struct {
    const char* name;
    std::string fail;   // renames that fail
    std::string said;   // in the message, as the windows show it
    bool main_restored;
  } cases[] = {
      // The back file cannot take its place once the main file has: the main file's old
      // file comes back as it was.
      {"restored", std::string(kBack) + ":1", "CSV更新に失敗しました:\n", true},
      // Nor can the main file's old file: the message says the files differ and which is which.
      {"differ", std::string(kBack) + ":1," + kMain + ":2",
       "CSV更新に失敗し、元に戻すこともできませんでした。\n2つの分類ファイルの内容が食い違っています。\n"
       "メール分類結果.csv: 変更後の内容\n裏更新結果.csv: 変更前の内容\n",
       false},
  };
  for (const auto& o : operations) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(o.name) + " " + c.name);
      const std::string root = started(std::string(o.name) + "-" + c.name);
      write_bytes(main_of(root), hand_written_main());
      const std::string back_before = read_bytes(back_of(root));
      std::vector<std::string> args = o.op;
      args.insert(args.begin() + 1, root);
      std::string said;
      EXPECT_EQ(run(args, c.fail, said).code, 1);
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
      EXPECT_EQ(read_bytes(back_of(root)), back_before);
      if (c.main_restored) {
        EXPECT_EQ(read_bytes(main_of(root)), hand_written_main());
      } else {
        const std::vector<Record> rows = app::csv::read_file(main_of(root));
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ((o.op[0] == "move" ? rows[1] : rows[2])[2], "案件");
      }
      EXPECT_EQ(run_driver({"start", root}).code, 0);
      EXPECT_EQ(temporaries(root), std::vector<std::string>{});
    }
  }
}

}  // namespace
