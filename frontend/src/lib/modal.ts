// Dialogs currently shown, innermost last: only that one answers Escape.
export const openModals: symbol[] = []
