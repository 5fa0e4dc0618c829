// Stand-in shared script until the real pages are built: renders a line of text into #root.
export function render(text, image) {
  const root = document.getElementById('root');
  const line = document.createElement('p');
  line.textContent = text;
  root.replaceChildren(line);
  if (image) {
    const picture = document.createElement('img');
    picture.src = image;
    picture.alt = '';
    root.append(picture);
  }
}
