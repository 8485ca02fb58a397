// Texts of the user menu.

export const USER_MENU_LABEL = "Open user menu";
export const SETTINGS_ITEM = "Settings";
