// Choosing another scan root through the window's native folder picker, saved at once; every
// other setting stays as it is.

import { api } from './api.js';
import { chooseDirectory, hasBridge } from './bridge.js';
import { withBusy } from './dom.js';
import { showError, showSuccess } from './toast.js';

export function installScanRootPicker({ button, onSaved }) {
  if (!hasBridge()) return;
  button.hidden = false;
  button.addEventListener('click', () => withBusy(button, async () => {
    try {
      const path = await chooseDirectory();
      if (!path) return;
      const reply = await api.updateConfig({ scan_root: path });
      showSuccess('扫描目录已更新');
      onSaved(reply);
    } catch (error) {
      showError(error);
    }
  }));
}
