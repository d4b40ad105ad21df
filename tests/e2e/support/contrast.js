// Every visible text and badge against what lies behind it, in computed colours. Runs inside the
// page (page.evaluate(contrastFailures)): it may use nothing from outside its own body.
export function contrastFailures() {
  const canvas = document.createElement('canvas');
  canvas.width = 1;
  canvas.height = 1;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const parse = (color) => {
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = 'rgba(0, 0, 0, 0)';
    ctx.fillStyle = color;
    // Alpha read back from a pixel loses precision; take it from the text instead.
    const alphaMatch = /\/\s*([\d.]+)\s*\)$|rgba\([^)]*,\s*([\d.]+)\)$/.exec(color);
    const alpha = alphaMatch ? Number(alphaMatch[1] ?? alphaMatch[2]) : 1;
    ctx.globalAlpha = 1;
    ctx.fillStyle = color.replace(/\/\s*[\d.]+\s*\)$/, ')').replace(/^rgba\((.*),\s*[\d.]+\)$/, 'rgb($1)');
    ctx.fillRect(0, 0, 1, 1);
    const [r, g, b] = ctx.getImageData(0, 0, 1, 1).data;
    return [r, g, b, alpha];
  };
  const over = (top, bottom) => [0, 1, 2].map((i) => top[i] * top[3] + bottom[i] * (1 - top[3])).concat(1);
  const luminance = ([r, g, b]) => {
    const c = [r, g, b].map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  };
  const background = (el) => {
    const layers = [];
    let opacity = 1;
    for (let node = el; node && node.nodeType === 1; node = node.parentElement) {
      const style = getComputedStyle(node);
      opacity *= Number(style.opacity);
      const bg = parse(style.backgroundColor);
      if (bg[3] > 0) layers.push(bg);
      if (bg[3] >= 1) break;
    }
    let color = parse(getComputedStyle(document.body).backgroundColor);
    for (const layer of layers.reverse()) color = over(layer, color);
    return { color, opacity };
  };
  const skip = (el) => el.closest('[disabled], :disabled, [hidden], .is-busy, option, script, style, template');
  const failures = [];
  let checked = 0;
  const elements = [...document.querySelectorAll('body *')].filter((el) => {
    if (skip(el) || !el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) return false;
    const rect = el.getBoundingClientRect();
    if (rect.width < 1 || rect.height < 1) return false;
    if (['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName)) return el.type !== 'checkbox' && Boolean(el.value);
    return [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
  });
  for (const el of elements) {
    const { color: bg, opacity } = background(el);
    let fg = parse(getComputedStyle(el).color);
    fg = over([fg[0], fg[1], fg[2], fg[3] * opacity], bg);
    const [a, b] = [luminance(fg), luminance(bg)];
    const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    checked += 1;
    if (ratio < 4.5) {
      const text = el.value || [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim();
      failures.push(`${el.tagName.toLowerCase()}.${el.className || ''} "${text.slice(0, 30)}" ${ratio.toFixed(2)}:1`);
    }
  }
  return { checked, failures: [...new Set(failures)] };
}
