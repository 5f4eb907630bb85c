// Drop-downs in the pages' warm-paper style. A group enhances native <select>
// elements one by one: the select stays in the page (visually hidden) as the
// holder of the value and the source of "change" events, a trigger button
// shows the selected option, and a menu of option buttons, attached to the end
// of the body and placed in window coordinates, opens on demand. At most one
// menu of a group is open at a time.

const SVG_NS = 'http://www.w3.org/2000/svg';

function svgIcon(className, pathD, strokeWidth) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('class', className);
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', String(strokeWidth));
  svg.setAttribute('stroke-linecap', 'round');
  svg.setAttribute('stroke-linejoin', 'round');
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS(SVG_NS, 'path');
  path.setAttribute('d', pathD);
  svg.appendChild(path);
  return svg;
}

function optionSignature(select) {
  return Array.from(select.options).map((o) => `${o.value}:${o.text}`).join('|');
}

function minMenuWidth(compact, size) {
  if (compact) return size === 'sm' ? 96 : 116;
  return size === 'sm' ? 132 : 156;
}

export function createCustomSelectGroup(groupOptions = {}) {
  const renderBadge = typeof groupOptions.renderBadge === 'function' ? groupOptions.renderBadge : null;
  const containerSelector = groupOptions.containerSelector || null;
  const autoBind = groupOptions.autoBindGlobalEvents !== false;

  const instances = [];
  let openInstance = null;

  function badgeFor(select, value, forTrigger) {
    if (!renderBadge) return null;
    try {
      const el = renderBadge(select, value, forTrigger);
      return el instanceof Node ? el : null;
    } catch {
      return null;
    }
  }

  function enhance(select, options = {}) {
    if (!select || !(select instanceof HTMLSelectElement)) return null;
    if (select.dataset.cselectInit === '1') return null;

    const compact = !!options.compact;
    const size = options.size === 'sm' ? 'sm' : 'md';
    const forceChangeValues = Array.isArray(options.forceChangeValues)
      ? options.forceChangeValues.map(String) : [];

    select.dataset.cselectInit = '1';
    select.classList.add('native-select-sr');
    select.tabIndex = -1;
    select.setAttribute('aria-hidden', 'true');

    const dotBox = select.closest('.select-with-dot');
    if (dotBox) {
      const dot = dotBox.querySelector('.color-dot-preview');
      if (dot) dot.classList.add('is-enhanced');
    }

    const wrap = document.createElement('div');
    wrap.className = 'cselect';
    if (compact) wrap.classList.add('cselect-compact');
    if (size === 'sm') wrap.classList.add('cselect-sm');
    select.parentNode.insertBefore(wrap, select);

    const trigger = document.createElement('button');
    trigger.type = 'button';
    trigger.className = 'cselect-trigger';
    trigger.setAttribute('aria-haspopup', 'listbox');
    trigger.setAttribute('aria-expanded', 'false');
    trigger.dataset.forSelect = select.id || '';
    const main = document.createElement('span');
    main.className = 'cselect-main';
    const label = document.createElement('span');
    label.className = 'cselect-value';
    main.appendChild(label);
    trigger.appendChild(main);
    trigger.appendChild(svgIcon('cselect-chevron', 'M4 6l4 4 4-4', 2));

    wrap.appendChild(trigger);
    wrap.appendChild(select);

    let menu = null;
    let activeIndex = -1;
    let lastSignature = '';

    const inst = {
      wrap,
      trigger,
      selectEl: select,
      sync,
      open,
      close,
      positionMenu,
    };

    function sync() {
      const sig = optionSignature(select);
      if (menu && sig !== lastSignature) close(false);
      lastSignature = sig;
      const opts = select.options;
      const chosen = select.selectedIndex >= 0 ? opts[select.selectedIndex] : opts[0];
      const value = chosen ? chosen.value : '';
      const text = chosen ? chosen.text : '';
      main.textContent = '';
      const badge = badgeFor(select, value, true);
      if (badge) main.appendChild(badge);
      label.textContent = text;
      main.appendChild(label);
    }

    function optionButtons() {
      return menu ? Array.from(menu.querySelectorAll('.cselect-option')) : [];
    }

    function highlight(index) {
      const buttons = optionButtons();
      const n = buttons.length;
      if (!menu || n === 0) return;
      activeIndex = ((index % n) + n) % n;
      buttons.forEach((b, i) => b.classList.toggle('is-active', i === activeIndex));
      // Into view inside the menu, by the least amount; the window itself is
      // never scrolled from here (a window scroll closes the menu).
      const el = buttons[activeIndex];
      const top = el.offsetTop;
      const bottom = top + el.offsetHeight;
      if (top < menu.scrollTop) menu.scrollTop = top;
      else if (bottom > menu.scrollTop + menu.clientHeight) menu.scrollTop = bottom - menu.clientHeight;
    }

    function choose(index) {
      const opt = select.options[index];
      if (!opt) return;
      const changed = select.value !== opt.value;
      select.value = opt.value;
      sync();
      close(true);
      if (changed || forceChangeValues.includes(opt.value)) {
        select.dispatchEvent(new Event('change', { bubbles: true }));
      }
    }

    function buildMenu() {
      const m = document.createElement('div');
      m.className = 'cselect-menu';
      if (size === 'sm') m.classList.add('cselect-menu-sm');
      m.setAttribute('role', 'listbox');
      m.dataset.forSelect = select.id || '';
      Array.from(select.options).forEach((opt, i) => {
        const selected = i === select.selectedIndex;
        const b = document.createElement('button');
        b.type = 'button';
        b.className = 'cselect-option';
        b.setAttribute('role', 'option');
        b.setAttribute('aria-selected', selected ? 'true' : 'false');
        if (selected) b.classList.add('is-selected');
        const om = document.createElement('span');
        om.className = 'cselect-option-main';
        const badge = badgeFor(select, opt.value, false);
        if (badge) om.appendChild(badge);
        const ol = document.createElement('span');
        ol.className = 'cselect-option-label';
        ol.textContent = opt.text;
        om.appendChild(ol);
        b.appendChild(om);
        b.appendChild(svgIcon('cselect-check', 'M3.5 8.5l3 3 6-6.5', 2.2));
        b.addEventListener('pointerenter', () => highlight(i));
        b.addEventListener('click', (ev) => {
          ev.stopPropagation();
          choose(i);
        });
        m.appendChild(b);
      });
      return m;
    }

    function open() {
      if (openInstance && openInstance !== inst) {
        const other = openInstance;
        openInstance = null;
        other.close(false);
      }
      if (menu) return;
      lastSignature = optionSignature(select);
      inst.scrollAtOpen = { x: window.scrollX, y: window.scrollY };
      menu = buildMenu();
      document.body.appendChild(menu);
      trigger.setAttribute('aria-expanded', 'true');
      const start = select.selectedIndex >= 0 ? select.selectedIndex : 0;
      positionMenu();
      highlight(start);
      openInstance = inst;
    }

    function close(restoreFocus = false) {
      if (menu) {
        menu.remove();
        menu = null;
      }
      trigger.setAttribute('aria-expanded', 'false');
      if (openInstance === inst) openInstance = null;
      if (restoreFocus) {
        try {
          trigger.focus({ preventScroll: true });
        } catch {
          trigger.focus();
        }
      }
    }

    function positionMenu() {
      if (!menu) return;
      const r = trigger.getBoundingClientRect();
      const winW = window.innerWidth;
      const winH = window.innerHeight;
      const minW = Math.max(r.width, minMenuWidth(compact, size));
      const maxW = Math.min(Math.max(260, r.width), winW - 16);
      const width = Math.min(Math.max(r.width, minW), maxW);

      let left = r.left;
      const box = containerSelector ? trigger.closest(containerSelector) : null;
      if (box) {
        const br = box.getBoundingClientRect();
        if (left + width > br.right - 6) left = Math.max(8, r.right - width);
      }
      if (left + width > winW - 8) left = Math.max(8, winW - width - 8);

      menu.style.width = `${Math.round(width)}px`;
      menu.style.left = `${Math.round(left)}px`;
      menu.style.maxHeight = '';
      menu.style.top = '';
      menu.style.bottom = '';
      const natural = menu.scrollHeight;
      const below = winH - r.bottom - 10;
      const above = r.top - 10;
      const flip = below < Math.min(natural, 210) && above > below;
      const space = flip ? above : below;
      const maxH = Math.max(108, Math.min(240, space));
      menu.classList.toggle('is-flipped', flip);
      menu.style.maxHeight = `${Math.round(maxH)}px`;
      if (flip) {
        menu.style.bottom = `${Math.round(winH - r.top + 5)}px`;
      } else {
        menu.style.top = `${Math.round(r.bottom + 5)}px`;
      }
    }

    trigger.addEventListener('click', (ev) => {
      ev.preventDefault();
      ev.stopPropagation();
      if (menu) close(false);
      else open();
    });

    trigger.addEventListener('keydown', (ev) => {
      const key = ev.key;
      if (key === 'ArrowDown' || key === 'ArrowUp') {
        ev.preventDefault();
        ev.stopPropagation();
        if (!menu) open();
        else highlight(activeIndex + (key === 'ArrowDown' ? 1 : -1));
      } else if (key === 'Enter' || key === ' ' || key === 'Spacebar') {
        if (!menu) return;
        ev.preventDefault();
        ev.stopPropagation();
        const idx = activeIndex >= 0 ? activeIndex : select.selectedIndex;
        choose(idx);
      } else if (key === 'Escape' || key === 'Esc') {
        if (!menu) return;
        ev.preventDefault();
        ev.stopPropagation();
        close(true);
      }
    });

    instances.push(inst);
    sync();
    return inst;
  }

  function syncAll() {
    for (const inst of instances) inst.sync();
  }

  function closeAll(restoreFocus = false) {
    const inst = openInstance;
    if (!inst) return;
    openInstance = null;
    inst.close(restoreFocus);
  }

  function getOpen() {
    return openInstance;
  }

  if (autoBind && typeof document !== 'undefined') {
    document.addEventListener('pointerdown', (ev) => {
      if (!openInstance) return;
      const target = ev.target;
      if (target instanceof Element && target.closest('.cselect-menu')) return;
      if (target instanceof Node && openInstance.wrap.contains(target)) return;
      closeAll(false);
    }, true);
    window.addEventListener('resize', () => {
      if (openInstance) openInstance.positionMenu();
    });
    window.addEventListener('scroll', (ev) => {
      // Only the window's own scrolling; a menu scrolling inside is fine.
      if (ev.target !== document && ev.target !== window) return;
      // Scroll events come at the next frame: one for a scroll that was over
      // before the menu opened (a click right after a scroll) is not a reason
      // to close it.
      const at = openInstance && openInstance.scrollAtOpen;
      if (at && at.x === window.scrollX && at.y === window.scrollY) return;
      closeAll(false);
    }, { passive: true });
  }

  return { enhance, syncAll, closeAll, getOpen };
}
