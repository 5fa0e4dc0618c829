import { render } from './global-CfPwX7Q7.js';

// Every image key of the table, so a test can see each one load through the application's scheme.
const images = [
  '64x64-DStbww1O', 'canonical-BpNjRLHl', 'canonical-CQ5ifoJF', 'walk-Dphpr7UC', 'idle-Ce7PeoCX',
  'squat-BMdnvh0a', 'walk-ByASupBB', 'idle-Bz3dIzjf', 'squat-BVmHalu2',
];
render('test page');
window.imagesLoaded = Promise.all(images.map((name) => new Promise((resolve) => {
  const picture = new Image();
  picture.onload = () => resolve([name, picture.naturalWidth]);
  picture.onerror = () => resolve([name, 0]);
  picture.src = `/assets/${name}.png`;
})));
window.moduleScriptRan = true;

// Tells the harness when the first frame with the page's content has been painted.
requestAnimationFrame(() => requestAnimationFrame(() => window.__shell.invoke('page_painted', {})));
