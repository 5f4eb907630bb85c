// Release notes shown in the settings window and on the showcase page,
// newest first, and the one way both pages lay them out.

export const CHANGELOG_RELEASES = Object.freeze([
  Object.freeze({
    version: '0.4.0',
    date: '2026-11-24',
    title: '开机自启、反作弊安全游戏模式与小猫生气重砸',
    isLatest: true,
    highlights: Object.freeze([
      Object.freeze({
        tag: '新增',
        text: '跨平台开机自启动（默认关闭）：macOS 写入用户级登录项、Windows 官网版写入当前用户启动项、微软商店版一键跳转系统「应用 → 启动」，静默唤醒不弹设置窗。',
      }),
      Object.freeze({
        tag: '游戏',
        text: '反作弊安全游戏模式（默认开启）：全程 0 进程探测、0 内存注入，支持防抢焦点、全屏游戏自动穿透，以及 macOS FPS 锁光标相对位移跟踪。',
      }),
      Object.freeze({
        tag: '互动',
        text: '小猫丰富动作细节'
          + '：高速打字/游戏操作自动甩尾敲空格；极速连敲触发斜眼炸毛、飞机耳、冒 💢 与重尾巴砸键盘（含专属低频重击音效），摸头可瞬间消气；另增轻戳尾巴炸毛回头、回车点头确认、连点鼠标眯眼专注与停打轻叹。',
      }),
      Object.freeze({
        tag: '体验',
        text: '升级全物种精准视线追踪，支持键盘与鼠标音效音量独立调节，设置项新增悬浮「?」功能说明，并补齐 18 节官方视频使用教程。',
      }),
    ]),
  }),
  Object.freeze({
    version: '0.3.0',
    date: '2026-11-18',
    title: '应用内自动更新与全新伙伴体系',
    isLatest: false,
    highlights: Object.freeze([
      Object.freeze({
        tag: '更新',
        text: '新增应用内一键检查与签名校验自动更新，升级自动保留原有偏好' + '。',
      }),
      Object.freeze({
        tag: '伙伴',
        text: '新增佛系卡皮巴拉、嫩绿圆蛙、极简黑蜘蛛等进阶物种，全系支持拖拽拎起摆荡与专属休息互动彩蛋。',
      }),
      Object.freeze({
        tag: '定制',
        text: '支持 3D 耳机/眼镜配饰自定义配色、98% 数字小键盘以及独立键鼠音效与音量滑块。',
      }),
    ]),
  }),
  Object.freeze({
    version: '0.2.0',
    date: '2026-11-10',
    title: '隐私保护与日常陪伴基础体验',
    isLatest: false,
    highlights: Object.freeze([
      Object.freeze({
        tag: '隐私',
        text: '新增隐私模式（Alt + Shift + P 快捷切换），录屏或输密码时仅做泛化敲击不亮具体键帽。',
      }),
      Object.freeze({
        tag: '实用',
        text: '新增锁定点击穿透防误触、左手鼠标镜像布局与 50%–200% 自由缩放。',
      }),
    ]),
  }),
]);

// Fills `list` with one card per release: the version, `latestTag` beside the
// latest one, the date, the title and the highlights as tag and text.
export function fillChangelogList(list, latestTag, releases = CHANGELOG_RELEASES) {
  const el = (tag, className, text) => {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  };
  list.textContent = '';
  for (const rel of releases) {
    const card = el('section', 'cl-release');
    if (rel.isLatest) card.classList.add('is-latest');
    const head = el('div', 'cl-rel-head');
    const left = el('div', 'cl-rel-left');
    left.appendChild(el('span', 'cl-ver-pill', `v${rel.version}`));
    if (rel.isLatest) left.appendChild(el('span', 'cl-latest-tag', latestTag));
    head.append(left, el('span', 'cl-date', rel.date));
    const items = el('ul', 'cl-items');
    for (const h of rel.highlights) {
      const li = el('li');
      li.append(el('span', 'cl-tag', h.tag), el('span', undefined, h.text));
      items.appendChild(li);
    }
    card.append(head, el('div', 'cl-rel-title', rel.title), items);
    list.appendChild(card);
  }
}
