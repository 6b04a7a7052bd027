"""The service instance, its manager objects and the service content that names them."""

import uuid

from .wire import Data, Ref

API_VERSION = "8.0.3.0"
PRIOR_VERSIONS = ["8.0.2.0", "8.0.1.0", "8.0.0.0", "7.0.3.0", "7.0.2.0", "7.0.1.0", "7.0.0.0"]

# ServiceContent member -> (managed-object type, value), in the record's member order.
MANAGERS = [
    ("rootFolder", ("Folder", "group-d1")),
    ("propertyCollector", ("PropertyCollector", "propertyCollector")),
    ("viewManager", ("ViewManager", "ViewManager")),
    ("setting", ("OptionManager", "HalvexSettings")),
    ("userDirectory", ("UserDirectory", "UserDirectory")),
    ("sessionManager", ("SessionManager", "SessionManager")),
    ("authorizationManager", ("AuthorizationManager", "AuthorizationManager")),
    ("taskManager", ("TaskManager", "TaskManager")),
    ("extensionManager", ("ExtensionManager", "ExtensionManager")),
    ("customFieldsManager", ("CustomFieldsManager", "CustomFieldsManager")),
    ("eventManager", ("EventManager", "EventManager")),
    ("licenseManager", ("LicenseManager", "LicenseManager")),
    ("searchIndex", ("SearchIndex", "SearchIndex")),
    ("fileManager", ("FileManager", "FileManager")),
    ("virtualDiskManager", ("VirtualDiskManager", "virtualDiskManager")),
    ("guestOperationsManager", ("GuestOperationsManager", "guestOperationsManager")),
]

# Where each member goes between the members above (ServiceContent's order).
ORDER = ["rootFolder", "propertyCollector", "viewManager", "about", "setting", "userDirectory",
         "sessionManager", "authorizationManager", "serviceManager", "perfManager",
         "scheduledTaskManager", "alarmManager", "eventManager", "taskManager",
         "extensionManager", "customizationSpecManager", "guestCustomizationManager",
         "customFieldsManager", "accountManager", "diagnosticManager", "licenseManager",
         "searchIndex", "fileManager", "datastoreNamespaceManager", "virtualDiskManager",
         "virtualizationManager", "snmpSystem", "vmProvisioningChecker",
         "vmCompatibilityChecker", "ovfManager", "ipPoolManager", "dvSwitchManager",
         "hostProfileManager", "clusterProfileManager", "complianceManager",
         "localizationManager", "storageResourceManager", "guestOperationsManager"]


def ref(member):
    return Ref(*dict(MANAGERS)[member])


def about(instance_uuid):
    return Data("AboutInfo", name="Moltrix Server", fullName="Moltrix Server 8.0.3 build 24000000",
                vendor="Pellora Systems", version="8.0.3", build="24000000",
                localeVersion="INTL", localeBuild="000", osType="linux-x64",
                productLineId="moltrix", apiType="Fernwald", apiVersion=API_VERSION,
                instanceUuid=instance_uuid, licenseProductName="Moltrix Server",
                licenseProductVersion="8.0")


def service_content(instance_uuid):
    refs = dict(MANAGERS)
    fields = {}
    for member in ORDER:
        if member == "about":
            fields["about"] = about(instance_uuid)
        elif member in refs:
            fields[member] = Ref(*refs[member])
    return Data("ServiceContent", **fields)


def add_managers(inv):
    """Enters the manager objects that have no inventory place into the inventory."""
    for member, (type_, value) in MANAGERS:
        if member == "rootFolder":
            continue
        inv.add(type_, value)
    gom = inv.get(ref("guestOperationsManager"))
    for name, t, v in (("authManager", "GuestAuthManager", "guestOperationsAuthManager"),
                       ("fileManager", "GuestFileManager", "guestOperationsFileManager"),
                       ("processManager", "GuestProcessManager",
                        "guestOperationsProcessManager")):
        gom.props[name] = Ref(t, v)


def new_uuid():
    return str(uuid.uuid4())
