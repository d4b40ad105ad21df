// Choosing another scan root through the window's native folder picker, saved at once; every
// other setting stays as it is.

import { api } from './api.js';
import { chooseDirectory, hasBridge } from './bridge.js';
import { withBusy } from './dom.js';
import { showError, showSuccess } from './toast.js';

/** `currentRoot()` is where the picker opens. */
export function installScanRootPicker({ button, currentRoot, onSaved }) {
  if (!hasBridge()) return;
  button.hidden = false;
  button.addEventListener('click', () => withBusy(button, async () => {
    try {
      const path = await chooseDirectory(currentRoot());
      if (!path) return;
      const reply = await api.updateConfig({ scan_root: path });
      showSuccess('扫描目录已更新');
      onSaved(reply);
    } catch (error) {
      showError(error);
    }
  }));
}
