// The recorder's menu in the top bar, as its tray menu elsewhere: GNOME has
// no tray. Everything goes to the running recorder over the session bus;
// the item shows only while one runs.
'use strict';

const { Clutter, Gio, GLib, GObject, St } = imports.gi;
const Main = imports.ui.main;
const PanelMenu = imports.ui.panelMenu;
const PopupMenu = imports.ui.popupMenu;

const recorderName = 'org.mervane.Recorder';
const recorderPath = '/org/mervane/Recorder';
const menuInterface = 'org.mervane.Recorder.Menu';
// The status changes with every stored screenshot; the menu reads it
// while open, the disc's colour follows pauses from elsewhere.
const refreshSeconds = 2;

// The recorder's view numbers.
const views = [
    ['Einstellungen...', 2],
    ['Logs...', 3],
    ['Galerie...', 0],
    ['Statistiken...', 1],
];

function callRecorder(method, args, onReply) {
    Gio.DBus.session.call(recorderName, recorderPath, menuInterface, method, args, null,
        Gio.DBusCallFlags.NO_AUTO_START, -1, null, (conn, result) => {
            try {
                const reply = conn.call_finish(result);
                if (onReply) onReply(reply);
            } catch (e) {
                // The recorder went away; its name watch hides the item.
            }
        });
}

const RecorderIndicator = GObject.registerClass(
class RecorderIndicator extends PanelMenu.Button {
    _init() {
        super._init(0.5, 'Mervane');
        // The tray icon's disc: red while recording, amber while paused.
        this._disc = new St.Bin({ style_class: 'mervane-disc', y_align: Clutter.ActorAlign.CENTER });
        this.add_child(this._disc);

        this._status = new PopupMenu.PopupMenuItem('Startet...', { reactive: false });
        this.menu.addMenuItem(this._status);
        this.menu.addMenuItem(new PopupMenu.PopupSeparatorMenuItem());
        for (const [title, view] of views)
            this._addEntry(title, () => callRecorder('OpenView', new GLib.Variant('(u)', [view])));
        this.menu.addMenuItem(new PopupMenu.PopupSeparatorMenuItem());
        this._pause = this._addEntry('Pausieren', () => {
            callRecorder('TogglePause', null, () => this._refresh());
        });
        this.menu.addMenuItem(new PopupMenu.PopupSeparatorMenuItem());
        this._addEntry('ZIP exportieren', () => callRecorder('ExportZip', null));
        this.menu.addMenuItem(new PopupMenu.PopupSeparatorMenuItem());
        this._addEntry('Beenden', () => callRecorder('Quit', null));

        this._showPaused(false);
        this.menu.connect('open-state-changed', (menu, open) => {
            if (open) this._refresh();
        });
        this._timer = GLib.timeout_add_seconds(GLib.PRIORITY_DEFAULT, refreshSeconds, () => {
            this._refresh();
            return GLib.SOURCE_CONTINUE;
        });
        this._refresh();
    }

    _addEntry(title, activate) {
        const item = new PopupMenu.PopupMenuItem(title);
        item.connect('activate', activate);
        this.menu.addMenuItem(item);
        return item;
    }

    _showPaused(paused) {
        this._disc.style = `background-color: ${paused ? '#e6b400' : '#dc3232'};`;
        this._pause.label.text = paused ? 'Fortsetzen' : 'Pausieren';
    }

    _refresh() {
        callRecorder('GetStatus', null, reply => {
            const [text, paused] = reply.deep_unpack();
            this._status.label.text = text;
            this._showPaused(paused);
        });
    }

    destroy() {
        if (this._timer) GLib.source_remove(this._timer);
        this._timer = 0;
        super.destroy();
    }
});

// Puts the item in the top bar while the recorder owns its name.
var TopBarMenu = class {
    constructor() {
        this._watch = 0;
        this._indicator = null;
    }

    enable() {
        this._watch = Gio.bus_watch_name_on_connection(Gio.DBus.session, recorderName,
            Gio.BusNameWatcherFlags.NONE, () => this._show(), () => this._hide());
    }

    disable() {
        if (this._watch) Gio.bus_unwatch_name(this._watch);
        this._watch = 0;
        this._hide();
    }

    _show() {
        if (this._indicator) return;
        this._indicator = new RecorderIndicator();
        Main.panel.addToStatusArea('mervane', this._indicator);
    }

    _hide() {
        if (this._indicator) this._indicator.destroy();
        this._indicator = null;
    }
};
