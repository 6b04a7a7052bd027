// A datastore's browser, which searches its folders: one request on the
// browser's own reference, the Task returned at once.
//
//   BASE_ASSIGN_OR_RETURN(auto b, ds.Browser(ctx));
//   BASE_ASSIGN_OR_RETURN(object::Task t, b.SearchDatastore(ctx, "[ds1] vm1", &spec));
//   auto [info, err] = t.WaitForResult(ctx);   // info->Result: HostDatastoreBrowserSearchResults
//
// A small value without state of its own.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tarn25/object/datastore.h"
#include "tarn25/object/object.h"
#include "tarn25/types/types/HostDatastoreBrowserSearchSpec.h"

namespace tarn25::object {

class HostDatastoreBrowser : public Common {
 public:
  using Common::Common;
  // The folder is a datastore path; without a spec none is sent. The task's
  // result is one HostDatastoreBrowserSearchResults.
  base::Result<Task> SearchDatastore(const base::Context& ctx, const std::string& path,
                                     const types::HostDatastoreBrowserSearchSpec* spec) const;
  // The same below the folder; the result is a list of search results.
  base::Result<Task> SearchDatastoreSubFolders(const base::Context& ctx, const std::string& path,
                                               const types::HostDatastoreBrowserSearchSpec* spec) const;
};

TARN25_OBJECT_NEW(HostDatastoreBrowser)

}  // namespace tarn25::object
