// The recorder's companion in GNOME Shell: serves the window list that
// Wayland hides from the recorder, and puts its menu in the top bar.
'use strict';

const Me = imports.misc.extensionUtils.getCurrentExtension();
const { WindowListService } = Me.imports.windowlist;
const { TopBarMenu } = Me.imports.topbar;

class MervaneExtension {
    constructor() {
        this._parts = [];
    }

    enable() {
        this._parts = [new WindowListService(), new TopBarMenu()];
        for (const part of this._parts) part.enable();
    }

    disable() {
        for (const part of this._parts) part.disable();
        this._parts = [];
    }
}

function init() {
    return new MervaneExtension();
}
