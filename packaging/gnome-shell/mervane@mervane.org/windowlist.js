// The window list on the session bus: Wayland lets no client see other
// clients' windows, so the recorder asks the shell, which sees them all.
'use strict';

const { Gio } = imports.gi;

const busName = 'org.mervane.Shell';
const objectPath = '/org/mervane/Shell';

// One row per window: title, wm_class, app id, pid, frame x, y, width,
// height, minimized, on another workspace, has the focus.
const interfaceXml = `
<node>
  <interface name="org.mervane.Shell">
    <method name="ListWindows">
      <arg name="windows" type="a(sssuiiiibbb)" direction="out"/>
    </method>
  </interface>
</node>`;

// The desktop entry's id without ".desktop" where the shell matched the
// window to one; else the id the application gave itself.
function appIdOf(tracker, window) {
    const app = tracker.get_window_app(window);
    if (app && app.get_app_info()) return app.get_id().replace(/\.desktop$/, '');
    return window.get_sandboxed_app_id() || window.get_gtk_application_id() || '';
}

function describe(tracker, window, activeWorkspace, focused) {
    const frame = window.get_frame_rect();
    return [
        window.get_title() || '',
        window.get_wm_class() || '',
        appIdOf(tracker, window),
        Math.max(window.get_pid(), 0),
        frame.x, frame.y, frame.width, frame.height,
        window.minimized,
        !window.located_on_workspace(activeWorkspace),
        window === focused,
    ];
}

var WindowListService = class {
    constructor() {
        this._exported = null;
        this._nameId = 0;
    }

    enable() {
        this._exported = Gio.DBusExportedObject.wrapJSObject(interfaceXml, this);
        this._exported.export(Gio.DBus.session, objectPath);
        // The shell's own connection owns the name, so the recorder can tell
        // this answer from another program's by the name's owner.
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, busName,
            Gio.BusNameOwnerFlags.NONE, null, null);
    }

    disable() {
        if (this._nameId) Gio.bus_unown_name(this._nameId);
        this._nameId = 0;
        if (this._exported) this._exported.unexport();
        this._exported = null;
    }

    // In stacking order, bottom first.
    ListWindows() {
        const Shell = imports.gi.Shell;
        const tracker = Shell.WindowTracker.get_default();
        const activeWorkspace = global.workspace_manager.get_active_workspace();
        const focused = global.display.get_focus_window();
        return global.get_window_actors()
            .map(actor => actor.get_meta_window())
            .filter(window => window && !window.is_override_redirect())
            .map(window => describe(tracker, window, activeWorkspace, focused));
    }
};
