// A binary file or an image before and after its change: their sizes, and an image's two versions
// side by side. The pictures are <img> elements reading the service's file-image address, so an
// SVG is only ever drawn as a picture and its scripts never run in the page.

import { fileImageUrl } from './api.js';
import { h } from './dom.js';

const UNITS = ['KB', 'MB', 'GB'];

/** "512 B", "1.5 KB", "12 MB": bytes as a reader takes them in at a glance. */
export function formatBytes(bytes) {
  if (!Number.isFinite(bytes) || bytes < 1024) return `${bytes} B`;
  let value = bytes;
  let unit = -1;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const shown = value >= 100 ? Math.round(value) : Math.round(value * 10) / 10;
  return `${shown} ${UNITS[unit]}`;
}

function sizeText(side) {
  return side && side.size !== null && side.size !== undefined ? formatBytes(side.size) : '无';
}

function picture(repoId, side, label) {
  const exists = side && side.size !== null && side.size !== undefined;
  const view = exists
    ? h('img', { class: 'version-image', src: fileImageUrl(repoId, side.path, side.version), alt: `${label}：${side.path}` })
    : h('div', { class: 'version-none' }, '（无）');
  if (exists) {
    // Too large to be served, or not a picture the browser can draw: say so instead of a broken icon.
    view.addEventListener('error', () => view.replaceWith(h('div', { class: 'version-none' }, '无法显示图片')), { once: true });
  }
  return h('figure', { class: 'version' },
    h('figcaption', null, `${label} · ${sizeText(side)}`, side?.path ? h('span', { class: 'version-path' }, side.path) : null),
    view);
}

/**
 * What a reply of the single-file view says about the versions; null when it says nothing (a
 * text file that is no image).
 */
export function renderVersions(repoId, reply) {
  if (!('after' in reply)) return null;
  if (reply.image) {
    return h('div', { class: 'versions' }, picture(repoId, reply.before, '改动前'), picture(repoId, reply.after, '改动后'));
  }
  return h('div', { class: 'diff-info version-sizes' },
    `二进制文件：改动前 ${sizeText(reply.before)}，改动后 ${sizeText(reply.after)}`);
}
