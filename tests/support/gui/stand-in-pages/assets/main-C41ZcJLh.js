import { render } from './global-CfPwX7Q7.js';

render('Pelmoranth', '/assets/64x64-DStbww1O.png');
