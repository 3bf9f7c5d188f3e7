// The recorder's companion in GNOME Shell: serves the window list that
// Wayland hides from the recorder.
'use strict';

const Me = imports.misc.extensionUtils.getCurrentExtension();
const { WindowListService } = Me.imports.windowlist;

class MervaneExtension {
    constructor() {
        this._windowList = null;
    }

    enable() {
        this._windowList = new WindowListService();
        this._windowList.enable();
    }

    disable() {
        this._windowList.disable();
        this._windowList = null;
    }
}

function init() {
    return new MervaneExtension();
}
