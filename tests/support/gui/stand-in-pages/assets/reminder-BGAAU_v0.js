import { render } from './global-CfPwX7Q7.js';

render('Pelmoranth reminder', '/assets/idle-Bz3dIzjf.png');
