"""Server tasks: each plays a script of states (queued, running with progress, then
success or an error), step by step on a timer or when the control API says so."""

import heapq
import threading
import time

from .content import ref as manager
from .wire import Array, Data, Enum, Fault, Int, Long, Ref, timestamp

DEFAULT_STEPS = [{"state": "queued"}, {"state": "running", "progress": 0},
                 {"state": "running", "progress": 50}, {"state": "success"}]
FINAL = ("success", "error")


def value_of(spec):
    """A value from its control-API form: a JSON scalar or list, or {"ref": "T:v"},
    {"int": n}, {"long": n}, {"enum": type, "value": word}, {"array": item, "items": []}."""
    if isinstance(spec, dict):
        if "ref" in spec:
            return Ref.parse(spec["ref"])
        if "int" in spec:
            return Int(spec["int"])
        if "long" in spec:
            return Long(spec["long"])
        if "enum" in spec:
            return Enum(spec["enum"], spec.get("value", ""))
        if "array" in spec:
            return Array(spec["array"], [value_of(x) for x in spec.get("items", [])])
        if "type" in spec:
            return Data(spec["type"], **{k: value_of(v) for k, v in spec.items() if k != "type"})
        raise ValueError("unknown value form %r" % spec)
    if isinstance(spec, list):
        items = [value_of(x) for x in spec]
        kinds = {type(x) for x in items}
        item = "string" if kinds == {str} else "ManagedObjectReference" if kinds == {Ref} \
            else "anyType"
        return Array(item, items)
    return spec


def fault_of(spec):
    """A Fault from {"fault": TYPE, "message": TEXT, "fields": {...}}."""
    fields = {k: value_of(v) for k, v in (spec.get("fields") or {}).items()}
    return Fault(spec.get("fault") or "SystemError", spec.get("message") or "", **fields)


class Task:
    def __init__(self, ref, steps, interval, effect):
        self.ref = ref
        self.steps = list(steps)
        self.interval = interval
        self.effect = effect       # callable(task) on success; may return the result
        self.next = 0
        self.state = None


class Tasks:
    def __init__(self, server, interval):
        self.server = server
        self.interval = interval
        self.lock = threading.Lock()
        self.tasks = {}
        self.scripts = []          # rules: {"method", "steps", "interval", "count"}
        self.due = []              # heap of (time, seq, task value)
        self.seq = 0
        self.wake = threading.Condition(self.lock)
        self.thread = threading.Thread(target=self._run, name="tasks", daemon=True)
        self.thread.start()

    def script_for(self, method):
        with self.lock:
            for rule in self.scripts:
                if rule.get("method", "*") in ("*", method) and rule.get("count", 1) != 0:
                    if rule.get("count", 1) > 0:
                        rule["count"] = rule.get("count", 1) - 1
                    return rule["steps"], rule.get("interval", self.interval)
            self.scripts = [r for r in self.scripts if r.get("count", 1) != 0]
        return DEFAULT_STEPS, self.interval

    def start(self, method, entity, user, effect=None, steps=None, interval=None,
              description_id=None):
        """Creates a task on ENTITY (a reference) and plays its first step at once."""
        inv = self.server.inventory
        if steps is None:
            steps, scripted = self.script_for(method)
            interval = scripted if interval is None else interval
        if interval is None:
            interval = self.interval
        value = inv.new_id("task")
        ref = Ref("Task", value)
        target = inv.get(entity) if entity is not None else None
        now = self.server.clock.now()
        info = Data("TaskInfo", key=value, task=ref, name=method,
                    descriptionId=description_id or "%s.%s" % (
                        entity.type if entity else "Task", method.replace("_Task", "")),
                    entity=entity, entityName=target.name if target else None,
                    state=Enum("TaskInfoState", "queued"), cancelled=False, cancelable=True,
                    reason=Data("TaskReasonUser", userName=user or "system"),
                    queueTime=timestamp(now), eventChainId=Int(int(value.split("-")[1])))
        inv.add("Task", value, info=info)
        task = Task(ref, steps, interval, effect)
        with self.lock:
            self.tasks[value] = task
        if target is not None:
            inv.append(entity, "recentTask", ref)
        inv.append(manager("taskManager"), "recentTask", ref)
        self.step(value)
        return ref

    def _schedule(self, task):
        if task.interval and task.interval > 0 and task.state not in FINAL:
            self.seq += 1
            heapq.heappush(self.due, (time.monotonic() + task.interval, self.seq,
                                      task.ref.value))
            self.wake.notify()

    def step(self, value, count=1):
        """Plays the next COUNT steps of a task; returns its state."""
        with self.lock:
            task = self.tasks.get(value)
            if task is None:
                raise KeyError(value)
            for _ in range(count):
                if task.state in FINAL:
                    break
                if task.next < len(task.steps):
                    step = task.steps[task.next]
                    task.next += 1
                else:
                    step = {"state": "success"}
                self._apply(task, step)
            self._schedule(task)
            return task.state

    def _apply(self, task, step):
        inv = self.server.inventory
        state = step.get("state", "running")
        with inv.lock:
            info = inv.get(task.ref).props["info"]
            f = dict(info.fields)
            now = timestamp(self.server.clock.now())
            f["state"] = Enum("TaskInfoState", state)
            if state != "queued" and f.get("startTime") is None:
                f["startTime"] = now
            if "progress" in step:
                f["progress"] = Int(step["progress"])
            if "description" in step:
                d = step["description"]
                f["description"] = Data("LocalizableMessage", key=d.get("key", ""),
                                        message=d.get("message"))
            if state in FINAL:
                f["completeTime"] = now
                f["cancelable"] = False
                f.pop("progress", None)
            if state == "success":
                result = task.effect(task) if task.effect else None
                if "result" in step:
                    result = value_of(step["result"])
                f["result"] = result
            if state == "error":
                f["error"] = fault_of(step).localized() if step.get("fault") or \
                    step.get("message") else None
                if step.get("noError"):
                    f["error"] = None
                if step.get("cancelled"):
                    f["cancelled"] = True
            task.state = state
            new = Data("TaskInfo")
            new.fields = f
            inv.set(task.ref, "info", new)

    def cancel(self, value):
        with self.lock:
            task = self.tasks.get(value)
            if task is None:
                raise KeyError(value)
            if task.state in FINAL:
                raise Fault("InvalidState", "The operation is not allowed in the current "
                            "state.")
            task.state = "error"
            self._apply(task, {"state": "error", "fault": "RequestCanceled",
                               "message": "The task was canceled by a user.",
                               "cancelled": True})

    def _run(self):
        with self.lock:
            while not self.server.stopping:
                if not self.due:
                    self.wake.wait(0.5)
                    continue
                at, _, value = self.due[0]
                left = at - time.monotonic()
                if left > 0:
                    self.wake.wait(min(left, 0.5))
                    continue
                heapq.heappop(self.due)
                task = self.tasks.get(value)
                if task is None or task.state in FINAL:
                    continue
                self.lock.release()
                try:
                    self.step(value)
                except KeyError:
                    pass
                finally:
                    self.lock.acquire()

    def stop(self):
        with self.lock:
            self.wake.notify_all()


# --- methods

def _task_method(method, effect=None):
    def handler(call):
        return call.server.tasks.start(method, call.this, call.session.user, effect(call)
                                       if effect else None)
    return handler


def _rename(call):
    name = call.args.str("newName", "")

    def effect(task):
        call.server.inventory.set(call.this, "name", name)
    return effect


def _destroy(call):
    def effect(task):
        call.server.inventory.remove(call.this)
    return effect


def _power_effect(state):
    def make(call):
        def effect(task):
            inv = call.server.inventory
            if inv.get(call.this) is not None:
                e = Enum("VirtualMachinePowerState", state)
                inv.set(call.this, "runtime.powerState", e)
                inv.set(call.this, "summary.runtime.powerState", e)
        return effect
    return make


def generic_task(method):
    """Any other method ending in "_Task" starts a task that changes nothing."""
    return _task_method(method)


def cancel_task(call):
    try:
        call.server.tasks.cancel(call.this.value)
    except KeyError:
        raise Fault("ManagedObjectNotFound", "The object 'Task:%s' has already been deleted "
                    "or has not been completely created" % call.this.value, obj=call.this)


def _own_task(call):
    task = call.server.tasks.tasks.get(call.this.value)
    if task is None:
        raise Fault("ManagedObjectNotFound", "The object 'Task:%s' has already been deleted "
                    "or has not been completely created" % call.this.value, obj=call.this)
    return task


def set_task_state(call):
    task = _own_task(call)
    state = call.args.str("state", "running")
    step = {"state": state}
    fault = call.args.one("fault")
    if fault is not None:
        inner = fault.one("fault")
        step["fault"] = inner.type if inner is not None and inner.type else "SystemError"
        step["message"] = fault.str("localizedMessage", "")
    with call.server.tasks.lock:
        call.server.tasks._apply(task, step)


def update_progress(call):
    task = _own_task(call)
    with call.server.tasks.lock:
        call.server.tasks._apply(task, {"state": task.state or "running",
                                        "progress": call.args.int("percentDone", 0)})


def set_task_description(call):
    task = _own_task(call)
    d = call.args.one("description")
    with call.server.tasks.lock:
        call.server.tasks._apply(task, {"state": task.state or "running", "description": {
            "key": d.str("key", "") if d else "", "message": d.str("message") if d else None}})


METHODS = {
    "PowerOnVM_Task": ("VirtualMachine", _task_method("PowerOnVM_Task",
                                                      _power_effect("poweredOn"))),
    "PowerOffVM_Task": ("VirtualMachine", _task_method("PowerOffVM_Task",
                                                       _power_effect("poweredOff"))),
    "SuspendVM_Task": ("VirtualMachine", _task_method("SuspendVM_Task",
                                                      _power_effect("suspended"))),
    "ResetVM_Task": ("VirtualMachine", _task_method("ResetVM_Task")),
    "Rename_Task": ("ManagedEntity", _task_method("Rename_Task", _rename)),
    "Destroy_Task": ("ManagedEntity", _task_method("Destroy_Task", _destroy)),
    "CancelTask": ("Task", cancel_task),
    "SetTaskState": ("Task", set_task_state),
    "UpdateProgress": ("Task", update_progress),
    "SetTaskDescription": ("Task", set_task_description),
}
