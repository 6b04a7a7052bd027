"""Datastore browsers, which search a datastore's folders (SearchDatastore_Task,
SearchDatastoreSubFolders_Task) over the files of datastore_files, and hosts'
datastore systems, which make and remove datastores."""

import fnmatch

from .datastore_files import _missing, _store, split
from .inventory import declare
from .wire import Array, Data, Fault, Long, timestamp

declare("HostDatastoreBrowser", None, ["datastore", "supportedType"])
declare("HostDatastoreSystem", None, ["datastore", "capabilities"])


def add_browser(inv, datastore):
    """Gives a datastore object its browser."""
    b = inv.add("HostDatastoreBrowser", inv.new_id("browser"),
                datastore=Array("ManagedObjectReference", [datastore.ref]))
    datastore.props["browser"] = b.ref
    return b


def _datastore_ref(inv, name):
    with inv.lock:
        for obj in inv.objects.values():
            if obj.ref.type == "Datastore" and obj.name == name:
                return obj.ref
    return None


def _info(name, folder, size, mtime, details):
    kind = "FolderFileInfo" if folder else "VmDiskFileInfo" if name.endswith(".dovik") \
        else "FileInfo"
    d = Data(kind, path=name)
    if details is not None:
        if details.bool("fileSize", False) and not folder:
            d.fields["fileSize"] = Long(size)
        if details.bool("modification", False) and mtime is not None:
            d.fields["modification"] = timestamp(mtime)
        if details.bool("fileOwner", False):
            d.fields["owner"] = "root"
    return d


def _results(call, ds, folder, spec):
    st = _store(call)
    patterns = spec.strs("matchPattern") if spec is not None else []
    details = spec.one("details") if spec is not None else None
    files = [_info(n, f, size, mt, details)
             for n, f, size, mt in st.children(ds, folder)
             if not patterns or any(fnmatch.fnmatchcase(n, p) for p in patterns)]
    return Data("HostDatastoreBrowserSearchResults",
                datastore=_datastore_ref(call.server.inventory, ds),
                folderPath="[%s] %s" % (ds, folder) if folder else "[%s]" % ds, file=files)


def _search(sub):
    def handler(call):
        st = _store(call)
        text = call.args.str("datastorePath", "")
        ds, folder = split(text)
        spec = call.args.one("searchSpec")
        if not st.is_dir(ds, folder):
            steps = [{"state": "running"},
                     {"state": "error", "fault": "FileNotFound",
                      "message": "File %s was not found" % text, "fields": {"file": text}}]
            return call.server.tasks.start(call.method, call.this, call.session.user, steps=steps)

        def effect(task):
            if not sub:
                return _results(call, ds, folder, spec)
            folders = [folder] + sorted(p for d, p in st.dirs if d == ds and
                                        (not folder or p.startswith(folder + "/")))
            return Array("HostDatastoreBrowserSearchResults",
                         [_results(call, ds, f, spec) for f in folders])
        return call.server.tasks.start(call.method, call.this, call.session.user, effect)
    return handler


def _new_datastore(call, name):
    inv = call.server.inventory
    if not name:
        raise Fault("InvalidArgument", "A datastore needs a name.", invalidProperty="name")
    d = inv.add("Datastore", inv.new_id("datastore"), name=name,
                summary=Data("DatastoreSummary", name=name, url="ds:///ornex/volumes/%s/" % name,
                             capacity=Long(0), freeSpace=Long(0), accessible=True, type="ORNEX"))
    add_browser(inv, d)
    return d.ref


def create_local(call):
    return _new_datastore(call, call.args.str("name", ""))


def create_nas(call):
    spec = call.args.one("spec")
    return _new_datastore(call, spec.str("localPath", "") if spec is not None else "")


def create_ornex(call):
    spec = call.args.one("spec")
    ornex = spec.one("ornex") if spec is not None else None
    return _new_datastore(call, ornex.str("volumeName", "") if ornex is not None else "")


def remove(call):
    ref = call.args.ref("datastore")
    call.server.inventory.must(ref)
    call.server.inventory.remove(ref)


def available_disks(call):
    return Array("HostScsiDisk", [Data("HostScsiDisk", key="key-naa.1", uuid="0100000000",
                                       deviceName="/ornex/devices/disks/naa.1",
                                       deviceType="disk", canonicalName="naa.1",
                                       lunType="disk", devicePath="/ornex/devices/disks/naa.1",
                                       capacity=Data("HostDiskDimensionsLba", blockSize=512,
                                                     block=Long(2097152)))])


def create_options(call):
    path = call.args.str("devicePath", "")
    if not path:
        raise _missing(path)
    return Array("OrnexDatastoreOption", [])


def _noop_task(call):
    return call.server.tasks.start(call.method, call.this, call.session.user)


METHODS = {
    "SearchDatastore_Task": ("HostDatastoreBrowser", _search(False)),
    "SearchDatastoreSubFolders_Task": ("HostDatastoreBrowser", _search(True)),
    "CreateLocalDatastore": ("HostDatastoreSystem", create_local),
    "CreateNasDatastore": ("HostDatastoreSystem", create_nas),
    "CreateOrnexDatastore": ("HostDatastoreSystem", create_ornex),
    "RemoveDatastore": ("HostDatastoreSystem", remove),
    "QueryAvailableDisksForOrnex": ("HostDatastoreSystem", available_disks),
    "QueryOrnexDatastoreCreateOptions": ("HostDatastoreSystem", create_options),
    "ResignatureUnresolvedOrnexVolume_Task": ("HostDatastoreSystem", _noop_task),
}

