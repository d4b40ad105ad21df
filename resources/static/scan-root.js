// Choosing another scan root through the window's native folder picker. The page can't store the
// choice yet: it shows the folder and says so, rather than pretending it took effect.

import { chooseDirectory, hasBridge } from './bridge.js';
import { h, withBusy } from './dom.js';
import { showError } from './toast.js';

export function installScanRootPicker({ button, notice }) {
  if (!hasBridge()) return;
  button.hidden = false;
  button.addEventListener('click', () => withBusy(button, async () => {
    let path;
    try {
      path = await chooseDirectory();
    } catch (error) {
      showError(error);
      return;
    }
    if (!path) return;
    notice.replaceChildren(
      h('span', null, '已选择扫描目录：', h('code', null, path), '。设置功能上线后即可保存这个目录，目前仍在扫描原来的目录。'),
      h('button', { type: 'button', class: 'icon-btn', 'aria-label': '关闭', onclick: () => { notice.hidden = true; } }, '×'),
    );
    notice.hidden = false;
  }));
}
